"""The standard workloads of the benchmarks: chords that keep eight voices sounding and a
drum pattern in sixteenth notes, the settings of each workload, and their job files."""
import json
import os

RATE = 48000
BPM = 120
CHORDS = [[48, 52, 55, 59, 62, 64, 67, 71], [45, 48, 52, 55, 57, 60, 64, 67],
          [41, 45, 48, 52, 53, 57, 60, 64], [43, 47, 50, 53, 55, 59, 62, 65]]


def chord_notes(beats):
    """A new eight-note chord every half beat, so eight voices sound all the time."""
    notes = []
    steps = int(beats * 2)
    for i in range(steps):
        for pitch in CHORDS[(i // 4) % len(CHORDS)]:
            notes.append({"start": i * 0.5, "duration": 0.5, "pitch": pitch, "vel": 100})
    return notes


DRUM_PITCH = {"kick": 36, "snare": 50, "hat": 90}
DRUM_LOCKS = {
    "kick": {},
    "snare": {"noise_level": 70, "noise_mode": 1, "noise_tone": 2400, "noise_decay": 160,
              "osc1_level": 45, "penv_amt": 12, "penv_dec": 25, "amp_dec": 220},
    "hat": {"osc1_type": 4, "flt_type": 1, "flt_cutoff": 8000, "flt_res": 30, "amp_dec": 45,
            "osc1_level": 60, "penv_amt": 0},
}


def drum_hits(beats):
    """Sixteenth notes: kick on the beat, snare on 2 and 4, hats on every sixteenth.
    Yields (drum, beat, velocity) in time order."""
    for i in range(int(beats * 4)):
        beat = i / 4
        if i % 4 == 0:
            yield "kick", beat, 120
        if i % 8 == 4:
            yield "snare", beat, 110
        yield "hat", beat, 90 if i % 2 else 110


def drum_notes(beats):
    return [{"start": beat, "duration": 0.25, "pitch": DRUM_PITCH[drum], "vel": vel,
             "locks": DRUM_LOCKS[drum]} for drum, beat, vel in drum_hits(beats)]


DRUM_VALUES = {"mode": 1, "osc1_type": 0, "osc1_shape": 0, "flt_type": 8, "penv_amt": 30,
               "penv_dec": 35, "amp_atk": 0.5, "amp_dec": 300, "body_dec": 250}

WORKLOADS = [
    ("saw-svf", "8-voice saw chords, SVF LP",
     {"osc1_shape": 2, "flt_type": 0, "flt_cutoff": 2000, "flt_res": 30}, chord_notes),
    ("saw-svf-layers", "8-voice saw chords, SVF LP, sub + noise + click",
     {"osc1_shape": 2, "flt_type": 0, "flt_cutoff": 2000, "flt_res": 30, "sub_level": 40,
      "sub_shape": 2, "noise_level": 20, "noise_mode": 1, "click_level": 30}, chord_notes),
    ("drums", "drum pattern in DRUM mode", DRUM_VALUES, drum_notes),
    ("supersaw-svf", "8-voice supersaw chords, SVF LP",
     {"osc1_type": 1, "osc1_detune": 50, "osc1_shape": 1.5, "osc1_spread": 100, "flt_type": 0,
      "flt_cutoff": 2000, "flt_res": 30}, chord_notes),
    ("saw-ladder", "8-voice saw chords, LADDER 1200 Hz, 60 % resonance",
     {"osc1_type": 0, "osc1_shape": 2, "flt_type": 6, "flt_cutoff": 1200, "flt_res": 60},
     chord_notes),
    ("supersaw-ladder", "8-voice supersaw chords, LADDER 1200 Hz, 60 % resonance (stereo)",
     {"osc1_type": 1, "osc1_detune": 50, "osc1_shape": 1.5, "osc1_spread": 100, "flt_type": 6,
      "flt_cutoff": 1200, "flt_res": 60}, chord_notes),
    ("fm", "8-voice FM, ratio 2, index 3, feedback 30 %",
     {"osc1_type": 3, "osc1_fm_ratio": 2, "osc1_fm_index": 3, "osc1_width": 30, "flt_type": 8},
     chord_notes),
    ("wave-detune", "8-voice wavetable with detune",
     {"osc1_type": 2, "osc1_bank": 1, "osc1_shape": 1.2, "osc1_detune": 60, "flt_type": 0,
      "flt_cutoff": 5000}, chord_notes),
]


def job_file(directory, name, values, notes, seconds):
    beats = seconds * BPM / 60
    job = {"out": os.path.join(directory, name + ".wav"), "rate": RATE, "bpm": BPM,
           "beats": beats, "values": values, "notes": notes(beats)}
    path = os.path.join(directory, name + ".json")
    with open(path, "w") as f:
        json.dump(job, f)
    return path
