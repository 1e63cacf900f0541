; W4: a drum pattern in sixteenth notes: a sine kick with a falling pitch, a snare of a sine
; and band-passed noise, noise hats through a band-pass.
; ksmps 40: a sixteenth note is 6000 frames, which 32 does not divide; 40 is the nearest
; block length above 32 that does, so every hit starts on its own frame, as in
; engine-render, without Csound's --sample-accurate mode.
sr = 48000
ksmps = 40
nchnls = 2
0dbfs = 1

giSine ftgen 0, 0, 8192, 10, 1
; White noise with the loudness of engine-render's noise source (RMS 0.9 / sqrt 6).
giNoise = 0.9 / sqrt(6) * sqrt(3)

; Band-pass of centre hz and bandwidth width Hz: butbp, or reson scaled to a peak gain of 1
; in a Csound without butbp.
#ifdef NO_BUTBP
#define BANDPASS(in'hz'width) #reson $in, $hz, $width, 1#
#else
#define BANDPASS(in'hz'width) #butbp $in, $hz, $width#
#end

; A decay that falls by e^-iNepers in iSeconds, as the rate of an exponential.
opcode DecayRate, i, ii
  iNepers, iSeconds xin
  xout iNepers / iSeconds
endop

; Score for every drum: p4 MIDI note, p5 velocity.

; Kick: a sine starting a quarter cycle in, 30 semitones above the note and falling by
; e^-5.175 in 35 ms (engine-render's middle pitch curve), under a 300 ms amplitude decay and
; a 250 ms body decay.
instr 1
  p3 = 0.6
  iamp = 0.6 + 0.4 * p5 / 127            ; 40 % velocity depth
  kpitch expon 30, 0.035, 30 * exp(-5.175)
  asig oscili iamp, cpsmidinn(p4 + kpitch), giSine, 0.25
  aenv expon 1, 1, exp(-(DecayRate(4.6, 0.3) + DecayRate(5, 0.25)))
  asig = asig * aenv
  outs asig, asig
endin

; Snare: a 45 % sine 12 semitones up falling over 25 ms, plus 70 % noise with its own 160 ms
; decay in a band of about 1200 to 2400 Hz (engine-render's noise band-pass at a 2400 Hz
; tone); 220 ms amplitude decay.
instr 2
  p3 = 0.45
  iamp = 0.6 + 0.4 * p5 / 127
  kpitch expon 12, 0.025, 12 * exp(-5.175)
  asine oscili 0.45, cpsmidinn(p4 + kpitch), giSine, 0.25
  asine = asine * expon:a(1, 1, exp(-(DecayRate(4.6, 0.22) + DecayRate(5, 0.25))))
  anoise noise giNoise * 0.7, 0
  anoise $BANDPASS(anoise'1700'2400)
  anoise = anoise * expon:a(1, 1, exp(-(DecayRate(4.6, 0.22) + DecayRate(5.5, 0.16))))
  asig = (asine + anoise) * iamp
  outs asig, asig
endin

; Hat: 60 % noise through a band-pass at 8000 Hz, 30 % resonance (Q 0.71), 45 ms decay.
instr 3
  p3 = 0.09
  iamp = 0.6 + 0.4 * p5 / 127
  asig noise giNoise * 0.6 * iamp, 0
  asig $BANDPASS(asig'8000'8000 * (2 - 1.98 * 0.3))
  asig = asig * expon:a(1, 1, exp(-(DecayRate(4.6, 0.045) + DecayRate(5, 0.25))))
  outs asig, asig
endin
