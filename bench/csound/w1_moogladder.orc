; W1: eight-voice saw chords through a resonant four-pole ladder, 1200 Hz, 60 % resonance.
; ksmps 32: the same 32-frame control block as engine-render; chord starts fall on
; block boundaries (12000 frames apart), so no note is moved in time.
sr = 48000
ksmps = 32
nchnls = 2
0dbfs = 1

; Score: p4 MIDI note, p5 velocity.
instr 1
  iamp = 0.6 + 0.4 * p5 / 127            ; 40 % velocity depth
  aenv madsr 0.001, 0.092, 0.8, 0.04     ; engine defaults: 1 ms, 92 ms, 80 %, 40 ms
  asaw vco2 iamp, cpsmidinn(p4)          ; band-limited saw
  aout moogladder asaw, 1200, 0.6        ; resonance 0..1
  aout = aout * aenv
  outs aout, aout
endin
