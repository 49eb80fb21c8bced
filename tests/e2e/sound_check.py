"""Sound for the end-to-end tests: a private PulseAudio daemon whose null
sink takes the application's output and records it, and the level of one
frequency band of a sound as ffmpeg measures it."""

import array
import os
import re
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import wave

SINK = "tavik_e2e"
RATE = 48000


def band_level_db(source, frequency, input_options=()):
    """The RMS level in dBFS of the first channel of `source` after a narrow
    band-pass at `frequency`; minus infinity for silence or no sound at all."""
    done = subprocess.run(["ffmpeg", "-hide_banner", "-nostats", *input_options, "-i", source, "-vn",
                           "-af", f"pan=mono|c0=c0,bandpass=f={frequency}:t=q:w=30,astats", "-f", "null", "-"],
                          capture_output=True, text=True, timeout=120)
    levels = re.findall(r"RMS level dB: (\S+)", done.stderr)
    if done.returncode != 0 or not levels:
        return float("-inf")
    # The overall figure comes after the per-channel ones.
    return float(levels[-1])


def loud_runs(samples, rate=RATE, threshold=1000, window_secs=0.01, bridge_secs=0.25):
    """The stretches of `samples` (16-bit mono) louder than `threshold`, as
    (start, end) seconds; quiet gaps shorter than `bridge_secs` join their
    neighbours, as the zero crossings and the small gaps of a tone would."""
    window = int(rate * window_secs)
    runs = []
    for start in range(0, len(samples) - window + 1, window):
        chunk = samples[start:start + window]
        if (sum(s * s for s in chunk) / window) ** 0.5 < threshold:
            continue
        at = start / rate
        if runs and at - runs[-1][1] <= bridge_secs:
            runs[-1][1] = at + window_secs
        else:
            runs.append([at, at + window_secs])
    return [tuple(r) for r in runs]


class PrivatePulse:
    """A PulseAudio daemon of the test's own, on a socket in a folder of its
    own, with one null sink that every stream of its clients plays into."""

    def __init__(self):
        self.why_not = None
        self.folder = None
        self.daemon = None
        missing = [tool for tool in ("pulseaudio", "pactl", "parecord") if shutil.which(tool) is None]
        if missing:
            self.why_not = f"{', '.join(missing)} not installed: run scripts/setup"

    @property
    def server(self):
        return f"unix:{os.path.join(self.folder, 'native')}"

    def client_env(self):
        """The variables that send a libpulse client's streams to the null sink."""
        return {"PULSE_SERVER": self.server, "PULSE_SINK": SINK} if self.why_not is None else {}

    def start(self):
        if self.why_not is not None:
            return
        self.folder = tempfile.mkdtemp(prefix="tavik-e2e-pulse-")
        runtime = os.path.join(self.folder, "runtime")
        os.mkdir(runtime, 0o700)
        env = dict(os.environ, HOME=self.folder, XDG_RUNTIME_DIR=runtime)
        env.pop("PULSE_SERVER", None)
        self.daemon = subprocess.Popen(
            ["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
             "-L", f"module-native-protocol-unix socket={os.path.join(self.folder, 'native')}",
             "-L", f"module-null-sink sink_name={SINK} rate={RATE}"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline:
            listed = subprocess.run(["pactl", "--server", self.server, "list", "short", "sinks"],
                                    capture_output=True, text=True, timeout=10)
            if SINK in listed.stdout:
                return
            if self.daemon.poll() is not None:
                break
            time.sleep(0.1)
        self.why_not = "the private PulseAudio daemon did not start"
        self.stop()

    def stop(self):
        if self.daemon is not None:
            self.daemon.terminate()
            try:
                self.daemon.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()
            self.daemon = None
        if self.folder is not None:
            shutil.rmtree(self.folder, ignore_errors=True)

    def record(self, path):
        """Starts recording what the sink plays, 16-bit mono at RATE, to be kept
        in `path` as a WAV file; returns once the first sound data has arrived, from when on
        the data keeps pace with the clock."""
        return Recording(self.server, path)

    @staticmethod
    def finish(recording, path=None):
        """Ends a recording; its samples."""
        return recording.finish()


class Recording:
    """parecord reading the sink's monitor into memory. Read through a pipe
    as it comes: a file written by parecord loses what it still buffers when
    stopped, and its first bytes may reach the file long before the rest."""

    def __init__(self, server, path):
        self.path = path
        self.data = bytearray()
        self.recorder = subprocess.Popen(["parecord", "--server", server, "-d", f"{SINK}.monitor", "--raw",
                                          "--format=s16le", f"--rate={RATE}", "--channels=1", "--latency-msec=20"],
                                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        deadline = time.monotonic() + 20
        while time.monotonic() < deadline and self.recorder.poll() is None:
            if self.data:
                return
            time.sleep(0.01)
        self._stop()
        raise AssertionError("the null sink's monitor could not be recorded")

    def _read(self):
        while True:
            chunk = self.recorder.stdout.read1(65536)
            if not chunk:
                return
            self.data.extend(chunk)

    def _stop(self):
        self.recorder.send_signal(signal.SIGINT)
        try:
            self.recorder.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.recorder.kill()
            self.recorder.wait()
        self.reader.join(timeout=10)
        self.recorder.stdout.close()

    def finish(self):
        """Stops recording and keeps the sound in the recording's file, a WAV; its samples."""
        self._stop()
        data = bytes(self.data[:len(self.data) // 2 * 2])
        with wave.open(self.path, "wb") as f:
            f.setnchannels(1)
            f.setsampwidth(2)
            f.setframerate(RATE)
            f.writeframes(data)
        samples = array.array("h")
        samples.frombytes(data)
        return samples
