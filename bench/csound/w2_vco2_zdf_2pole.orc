; W2: eight-voice supersaw chords (detune 50 %, shape 1.5, spread 100 %) through a
; state-variable low-pass at 2000 Hz, 30 % resonance, one filter per channel.
; ksmps 32: the same 32-frame control block as engine-render; chord starts fall on
; block boundaries (12000 frames apart), so no note is moved in time.
sr = 48000
ksmps = 32
nchnls = 2
0dbfs = 1

; Seven saws as engine-render lays them out at detune 50 %: the detune curve gives 0.097955,
; which scales each saw's relative offset; saw 3 is the centre.
giOffset[] fillarray -0.11002313, -0.06288439, -0.01952356, 0, 0.01991221, 0.06216538, 0.10745242
giPan[]    fillarray -1, 2/3, -1/3, 0, 1/3, -2/3, 1
giDetune   = 0.09795515
; Shape 1.5 mixes the centre saw against the six side saws.
giCentre   = 0.9 * 0.72102
giSide     = 0.9 * 0.502012
; Damping 2 - 1.98 * 0.3 of the state-variable filter, as a Q.
giQ        = 1 / (2 - 1.98 * 0.3)

; Each saw's left and right gain: its level, panned by a sine-cosine law.
giL[] init 7
giR[] init 7
iSaw = 0
while iSaw < 7 do
  igain = (iSaw == 3 ? giCentre : giSide)
  itheta = (giPan[iSaw] + 1) * $M_PI / 4
  giL[iSaw] = igain * cos(itheta)
  giR[iSaw] = igain * sin(itheta)
  iSaw += 1
od

; Score: p4 MIDI note, p5 velocity.
instr 1
  icps = cpsmidinn(p4)
  iamp = 0.6 + 0.4 * p5 / 127            ; 40 % velocity depth
  aenv madsr 0.001, 0.092, 0.8, 0.04     ; engine defaults: 1 ms, 92 ms, 80 %, 40 ms
  ; seven band-limited saws, random start phases but for the centre one
  a0 vco2 1, icps * (1 + giDetune * giOffset[0]), 0, 0.5, rnd(1)
  a1 vco2 1, icps * (1 + giDetune * giOffset[1]), 0, 0.5, rnd(1)
  a2 vco2 1, icps * (1 + giDetune * giOffset[2]), 0, 0.5, rnd(1)
  a3 vco2 1, icps * (1 + giDetune * giOffset[3]), 0, 0.5, 0
  a4 vco2 1, icps * (1 + giDetune * giOffset[4]), 0, 0.5, rnd(1)
  a5 vco2 1, icps * (1 + giDetune * giOffset[5]), 0, 0.5, rnd(1)
  a6 vco2 1, icps * (1 + giDetune * giOffset[6]), 0, 0.5, rnd(1)
  aL = a0 * giL[0] + a1 * giL[1] + a2 * giL[2] + a3 * giL[3] + a4 * giL[4] + a5 * giL[5] + a6 * giL[6]
  aR = a0 * giR[0] + a1 * giR[1] + a2 * giR[2] + a3 * giR[3] + a4 * giR[4] + a5 * giR[5] + a6 * giR[6]
#ifdef NO_ZDF_2POLE
  ; this Csound has no zdf_2pole: the state-variable filter opcode instead
  aHpL, aL, aBpL, aBrL statevar aL, 2000, giQ
  aHpR, aR, aBpR, aBrR statevar aR, 2000, giQ
#else
  aL zdf_2pole aL, 2000, giQ, 0
  aR zdf_2pole aR, 2000, giQ, 0
#end
  aenv = aenv * iamp
  outs aL * aenv, aR * aenv
endin
