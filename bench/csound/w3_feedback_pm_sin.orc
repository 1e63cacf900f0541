; W3: eight-voice two-operator phase modulation, ratio 2, index 3, modulator self-feedback
; 30 % (a feedback gain of 3 * 0.3^2 on the mean of its last two outputs), no filter.
; The feedback needs the previous sample, so the pair runs in a user-defined opcode with
; setksmps 1 (faster here than a whole orchestra at ksmps 1 or a k-rate loop over the
; block with vaset); the rest of the orchestra keeps the 32-frame control block of
; engine-render. This row calls sin() per sample, as engine-render does.
sr = 48000
ksmps = 32
nchnls = 2
0dbfs = 1

giFeedback = 0.5 * 3 * 0.3 * 0.3
giIndex    = 3

; Sine carrier phase-modulated by a sine modulator at twice its frequency.
opcode FeedbackPm, a, i
  icps xin
  setksmps 1
  kout1 init 0                           ; the modulator's last two outputs
  kout2 init 0
  kmod_phase init rnd(1)
  kcar_phase init rnd(1)
  kmod = sin(2 * $M_PI * kmod_phase + giFeedback * (kout1 + kout2))
  kout2 = kout1
  kout1 = kmod
  kcar = sin(2 * $M_PI * kcar_phase + giIndex * kmod)
  kmod_phase = frac(kmod_phase + 2 * icps / sr)
  kcar_phase = frac(kcar_phase + icps / sr)
  xout a(kcar)
endop

; Score: p4 MIDI note, p5 velocity.
instr 1
  iamp = 0.6 + 0.4 * p5 / 127            ; 40 % velocity depth
  aenv madsr 0.001, 0.092, 0.8, 0.04     ; engine defaults: 1 ms, 92 ms, 80 %, 40 ms
  asig FeedbackPm cpsmidinn(p4)
  asig = asig * aenv * iamp
  outs asig, asig
endin
