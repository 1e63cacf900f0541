; W3 reference: foscili, the built-in two-operator pair, ratio 2, index 3. It has no
; modulator feedback and reads its sine table at the base rate, so it is a reference
; only, not the same sound.
; ksmps 32: the same 32-frame control block as engine-render.
sr = 48000
ksmps = 32
nchnls = 2
0dbfs = 1

; Score: p4 MIDI note, p5 velocity.
instr 1
  iamp = 0.6 + 0.4 * p5 / 127            ; 40 % velocity depth
  aenv madsr 0.001, 0.092, 0.8, 0.04     ; engine defaults: 1 ms, 92 ms, 80 %, 40 ms
  ; carrier at 1, modulator at 2 times the note, index 3, the built-in sine
  asig foscili iamp, cpsmidinn(p4), 1, 2, 3, -1
  asig = asig * aenv
  outs asig, asig
endin
