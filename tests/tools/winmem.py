#!/usr/bin/env python3
"""The window program's own memory, read from /proc/PID/smaps.

Starts ktr (or ktrdtv) in a window on a private Xvfb display with software GL and
  * at READY: waits until BASIC takes typed text (a SAVE"READY" to a file-system drive), lets the
    figure settle and prints what the program holds, by kind and by its largest mappings;
  * with --minutes N: autostarts a program that moves sprites and plays sound, saves and loads a
    quicksnapshot (Alt+S, Alt+L) every --snapshot seconds and prints a sample every --sample
    seconds: time and own memory, as CSV lines.

What is counted as the program's own memory (resident pages):
  heap   [heap], the main allocator's arena
  anon   every private anonymous mapping: the other allocator arenas, large allocations, thread
         stacks, the executable's zero-filled data (its .bss beyond the file)
  stack  [stack], the main thread's stack
  data   the written (copied on write) pages of the executable's own file mappings
Not counted: shared libraries and every other file mapping (the GL driver's code and data are
there), shared memory (memfd, /dev/shm, SysV), [vdso]/[vvar]. Anonymous memory that a library
allocates (the GL driver's arenas and its JIT code) cannot be told apart from ours in smaps and
is counted: the figure is an upper bound of what the program itself holds.

Run from the build tree's parent or give --build. Needs Xvfb and xdotool; the ROMs come from
--shared (or KTR_SHARED_DIR, or ../shared beside the checkout).
"""

import argparse
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MIB = 1024.0 * 1024.0
HEADER = re.compile(r"^([0-9a-f]+)-([0-9a-f]+) (\S+) \S+ \S+ \S+\s*(.*)$")


def read_smaps(pid, exe):
    """The mappings of the process: a list of dicts with start, end, perms, path, kind and fields (kB)."""
    maps = []
    cur = None
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            m = HEADER.match(line)
            if m:
                cur = {"start": int(m.group(1), 16), "end": int(m.group(2), 16), "perms": m.group(3),
                       "path": m.group(4).strip(), "f": {}}
                maps.append(cur)
                continue
            key, _, rest = line.partition(":")
            parts = rest.split()
            if cur is not None and parts and parts[-1] == "kB":
                cur["f"][key] = int(parts[0])
    for m in maps:
        m["kind"] = kind_of(m, exe)
    return maps


def kind_of(m, exe):
    path = m["path"]
    if path == "[heap]":
        return "heap"
    if path == "[stack]":
        return "stack"
    if path in ("[vdso]", "[vvar]", "[vsyscall]", "[vvar_vclock]"):
        return "kernel"
    if path == "" or path.startswith("[anon"):
        return "anon" if m["perms"][3] == "p" else "shared"
    if path.startswith("/memfd:") or path.startswith("/dev/shm") or path.startswith("/SYSV") or \
            m["perms"][3] == "s":
        return "shared"
    if exe is not None and os.path.realpath(path.split(" (deleted)")[0]) == exe:
        return "data"
    if ".so" in os.path.basename(path):
        return "library"
    return "file"


COUNTED = ("heap", "anon", "stack", "data")


def resident(m):
    # The executable's own file: only the pages it wrote (its .data, its relocated tables), which the
    # kernel counts as anonymous; its code and constants are the file's pages.
    if m["kind"] == "data":
        return m["f"].get("Anonymous", 0)
    return m["f"].get("Rss", 0)


def summary(pid, exe):
    maps = read_smaps(pid, exe)
    kinds = {}
    for m in maps:
        kinds[m["kind"]] = kinds.get(m["kind"], 0) + resident(m)
    own = sum(kinds.get(k, 0) for k in COUNTED)
    threads = 0
    rss = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                threads = int(line.split()[1])
            elif line.startswith("VmRSS:"):
                rss = int(line.split()[1])
    return {"own": own, "kinds": kinds, "maps": maps, "threads": threads, "rss": rss}


def print_ready(s, top, when="at READY"):
    print("own memory %s: %.2f MiB (heap %.2f, anon %.2f, stack %.2f, data %.2f)" % (
        when, s["own"] / 1024.0, s["kinds"].get("heap", 0) / 1024.0, s["kinds"].get("anon", 0) / 1024.0,
        s["kinds"].get("stack", 0) / 1024.0, s["kinds"].get("data", 0) / 1024.0))
    print("not counted: libraries %.2f MiB, other files %.2f MiB, shared memory %.2f MiB" % (
        s["kinds"].get("library", 0) / 1024.0, s["kinds"].get("file", 0) / 1024.0,
        s["kinds"].get("shared", 0) / 1024.0))
    print("whole resident set %.2f MiB, %d threads" % (s["rss"] / 1024.0, s["threads"]))
    counted = sorted((m for m in s["maps"] if m["kind"] in COUNTED), key=resident, reverse=True)
    print("largest counted mappings (resident KiB, size KiB, perms, kind, path):")
    for m in counted[:top]:
        print("  %8d %9d %s %-5s %s" % (resident(m), (m["end"] - m["start"]) // 1024, m["perms"], m["kind"],
                                       m["path"]))
    sys.stdout.flush()


def wait_until(check, limit, step=0.1):
    until = time.monotonic() + limit
    while True:
        r = check()
        if r or time.monotonic() >= until:
            return r
        time.sleep(step)


class Display:
    """A private Xvfb server on its own display."""

    def __init__(self, number):
        args = ["Xvfb", "-screen", "0", "1024x768x24", "-nolisten", "tcp"]
        if number is not None:
            if os.path.exists("/tmp/.X11-unix/X%d" % number):
                raise RuntimeError("display :%d is taken" % number)
            self.proc = subprocess.Popen(["Xvfb", ":%d" % number] + args[1:], stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            self.name = ":%d" % number
            sock = "/tmp/.X11-unix/X%d" % number
            if not wait_until(lambda: os.path.exists(sock) or self.proc.poll() is not None, 30):
                raise RuntimeError("Xvfb did not start on %s" % self.name)
        else:
            r, w = os.pipe()
            self.proc = subprocess.Popen(args + ["-displayfd", str(w)], pass_fds=(w,), stdout=subprocess.DEVNULL,
                                         stderr=subprocess.DEVNULL)
            os.close(w)
            number = b""
            while True:
                c = os.read(r, 1)
                if not c or c == b"\n":
                    break
                number += c
            os.close(r)
            self.name = ":" + number.decode()
        time.sleep(0.5)  # a server that lost the display to another ends at once
        if self.proc.poll() is not None:
            raise RuntimeError("Xvfb ended at once on %s (is the display taken?)" % self.name)

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Program:
    """The program copied into a folder of its own with its data and a settings file, on the display."""

    def __init__(self, args, display, folder, shared, extra_args, settings):
        self.display = display
        self.folder = folder
        bin_dir = os.path.join(args.build, "bin")
        data = "C64DTV" if args.program == "ktrdtv" else "C64"
        self.program = os.path.join(folder, args.program)
        shutil.copy2(os.path.join(bin_dir, args.program), self.program)
        shutil.copytree(os.path.join(bin_dir, data), os.path.join(folder, data))
        with open(os.path.join(folder, "zelk.ini"), "wb") as f:
            f.write(("[%s]\r\n%s" % (data, "".join(s + "\r\n" for s in settings))).encode())
        self.data = data
        roms = os.path.join(shared, "roms", "cbm")
        self.env = dict(os.environ)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.env.pop("SDL_VIDEODRIVER", None)
        self.env["DISPLAY"] = display.name
        self.env["LIBGL_ALWAYS_SOFTWARE"] = "1"
        argv = args.wrap.split() + [self.program, "-sounddev", "dummy", "-directory",
                "$$;%s/C64;%s/DRIVES" % (roms, roms)] + extra_args
        self.err = open(os.path.join(folder, "stderr"), "wb")
        self.wrapped = bool(args.wrap.split())
        self.proc = subprocess.Popen(argv, cwd=folder, env=self.env, stdout=subprocess.DEVNULL, stderr=self.err,
                                     start_new_session=True)
        self.exe = os.path.realpath(self.program)
        self.window = None
        self._pid = None

    @property
    def pid(self):
        """The program's own process: the one started, or under --wrap the one of its session that runs it."""
        if self._pid is None:
            if not self.wrapped:
                self._pid = self.proc.pid
            else:
                for entry in os.listdir("/proc"):
                    try:
                        if entry.isdigit() and os.getsid(int(entry)) == self.proc.pid and \
                                os.path.realpath("/proc/%s/exe" % entry) == self.exe:
                            self._pid = int(entry)
                    except OSError:
                        pass
        if self._pid is None:
            raise RuntimeError("no process of the session runs %s" % self.exe)
        return self._pid

    def xdotool(self, *args):
        r = subprocess.run(["xdotool"] + list(args), env=self.env, stdout=subprocess.PIPE,
                           stderr=subprocess.DEVNULL, timeout=30)
        return r.stdout.decode(errors="replace")

    def wait_window(self, limit=120):
        def found():
            if self.proc.poll() is not None:
                raise RuntimeError("the program ended (%s):\n%s" % (self.proc.returncode, self.errors()))
            ids = self.xdotool("search", "--onlyvisible", "--name", "fps").split()
            return ids[-1] if ids else None
        self.window = wait_until(found, limit, 0.2)
        if not self.window:
            raise RuntimeError("no window showed the speed in %d s:\n%s" % (limit, self.errors()))
        self.xdotool("windowfocus", self.window)

    def key(self, keys):
        self.xdotool("windowfocus", self.window)
        self.xdotool("key", keys)

    def errors(self):
        with open(os.path.join(self.folder, "stderr"), "rb") as f:
            return f.read().decode(errors="replace")[-4000:]

    def close(self, kill=False):
        if kill and self.proc.poll() is None and self._pid is not None:
            # Ended where it stands: a heap profiler then reports what was live at this moment.
            os.kill(self.pid, signal.SIGKILL)
        if self.wrapped and self.proc.poll() is None:
            # The wrapper writes out what it gathered once the program is gone.
            if self._pid is not None and not kill:
                os.kill(self.pid, signal.SIGTERM)
            try:
                self.proc.wait(120)
            except subprocess.TimeoutExpired:
                pass
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(20)
            except subprocess.TimeoutExpired:
                os.killpg(self.proc.pid, signal.SIGKILL)
                self.proc.wait()
        self.err.close()


def file_starting(folder, prefix):
    try:
        for name in os.listdir(folder):
            if name.upper().startswith(prefix.upper()):
                return os.path.join(folder, name)
    except FileNotFoundError:
        pass
    return None


def finished_snapshot(folder, since):
    """The quicksnapshot written since the time (ns) once its size has held for a moment (its writer
    is done), or None. The program renames the older ones meanwhile when it keeps ten."""
    def written():
        try:
            names = os.listdir(folder)
        except OSError:
            return None
        for n in names:
            path = os.path.join(folder, n)
            try:
                st = os.stat(path)
            except OSError:
                continue
            if n.lower().startswith("quicksnap") and st.st_mtime_ns >= since and st.st_size > 0:
                return path, st.st_size
        return None
    first = written()
    if first is None:
        return None
    time.sleep(0.2)
    return first[0] if written() == first else None


def read_since_written(path):
    try:
        st = os.stat(path)
    except OSError:
        return False
    return st.st_atime_ns > st.st_mtime_ns


def settle(prog, seconds, step=1.0):
    """Samples until the figure has not moved by more than 64 KiB over `seconds`; the last sample."""
    history = []
    limit = time.monotonic() + max(60.0, 4 * seconds)
    while True:
        s = summary(prog.pid, prog.exe)
        history.append((time.monotonic(), s))
        recent = [h for h in history if h[0] >= history[-1][0] - seconds]
        if history[-1][0] - history[0][0] >= seconds:
            own = [h[1]["own"] for h in recent]
            if max(own) - min(own) <= 64 or time.monotonic() >= limit:
                return s
        time.sleep(step)


def at_ready(args, display, shared, work):
    folder = os.path.join(work, "ready")
    os.mkdir(folder)
    fsdir = os.path.join(folder, "fs")
    os.mkdir(fsdir)
    # Unit 9 serves the folder on the serial bus itself, beside the true drive 8.
    prog = Program(args, display, folder, shared,
                   ["-iecdevice9", "-fs9", fsdir, "-keybuf", 'SAVE"READY",9\\0d'] + args.extra,
                   args.setting)
    try:
        prog.wait_window()
        if not wait_until(lambda: file_starting(fsdir, "READY"), 120, 0.2):
            raise RuntimeError("BASIC did not take typed text:\n" + prog.errors())
        s = settle(prog, 5.0)
        print_ready(s, args.top)
        return s
    finally:
        prog.close()


def long_run(args, display, shared, work):
    folder = os.path.join(work, "run")
    os.mkdir(folder)
    prg = args.prg or os.path.join(args.build, "asm", "sprites_sound.bin")
    if not os.path.exists(prg):
        raise RuntimeError("no program %s (build the test fixtures: the target ktr_asm_fixtures)" % prg)
    shutil.copy2(prg, os.path.join(folder, "busy.prg"))
    prog = Program(args, display, folder, shared, ["-autostart", os.path.join(folder, "busy.prg")] + args.extra,
                   args.setting)
    snaps = os.path.join(folder, prog.data)
    try:
        prog.wait_window()
        start = time.monotonic()
        next_sample = 0.0
        next_snap = args.snapshot
        saved = 0
        unread_warned = False
        print("seconds,own_MiB,heap_MiB,anon_MiB,rss_MiB,threads,snapshots")
        sys.stdout.flush()
        first = None
        while True:
            now = time.monotonic() - start
            if prog.proc.poll() is not None:
                raise RuntimeError("the program ended (%s):\n%s" % (prog.proc.returncode, prog.errors()))
            if now >= next_sample:
                s = summary(prog.pid, prog.exe)
                first = first if first is not None else s["own"]
                print("%d,%.2f,%.2f,%.2f,%.2f,%d,%d" % (round(now), s["own"] / 1024.0,
                                                         s["kinds"].get("heap", 0) / 1024.0,
                                                         s["kinds"].get("anon", 0) / 1024.0, s["rss"] / 1024.0,
                                                         s["threads"], saved))
                sys.stdout.flush()
                next_sample += args.sample
                if now >= args.minutes * 60:
                    break
            if args.snapshot > 0 and now >= next_snap:
                next_snap += args.snapshot
                asked = time.time_ns()
                prog.key("alt+s")
                newest = wait_until(lambda: finished_snapshot(snaps, asked), 30, 0.1)
                if not newest:
                    raise RuntimeError("Alt+S wrote no quicksnapshot:\n" + prog.errors())
                prog.key("alt+l")
                # The load reads the newest file: its access time passes its change time (on a
                # file system that keeps access times at all).
                if not wait_until(lambda: read_since_written(newest), 30, 0.1) and not unread_warned:
                    print("# the loaded snapshot's access time did not move: loads are not confirmed")
                    unread_warned = True
                saved += 1
            time.sleep(0.1)
        s = summary(prog.pid, prog.exe)
        print("# own memory: first %.2f MiB, last %.2f MiB, change %+.2f MiB over %d snapshots" % (
            first / 1024.0, s["own"] / 1024.0, (s["own"] - first) / 1024.0, saved))
        if args.verbose:
            print_ready(s, args.top, "at the end of the run")
        return s
    finally:
        prog.close(args.kill)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    checkout = os.path.dirname(os.path.dirname(here))
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--build", default=os.path.join(checkout, "build"), help="the build tree (default: build/)")
    p.add_argument("--shared", default=None, help="the shared folder with roms/ (default: KTR_SHARED_DIR or ../shared)")
    p.add_argument("--program", default="ktr", choices=("ktr", "ktrdtv"))
    p.add_argument("--display", type=int, default=None, help="the X display number (default: a free one)")
    p.add_argument("--minutes", type=float, default=0, help="length of the long run (0: only READY)")
    p.add_argument("--sample", type=float, default=10, help="seconds between samples of the long run")
    p.add_argument("--snapshot", type=float, default=60, help="seconds between snapshot saves and loads (0: none)")
    p.add_argument("--prg", default=None, help="the program of the long run (default: asm/sprites_sound.bin)")
    p.add_argument("--skip-ready", action="store_true", help="leave the READY figure out")
    p.add_argument("--top", type=int, default=12, help="how many of the largest mappings to list")
    p.add_argument("--setting", action="append", default=[], help="a settings line Name=value (repeatable)")
    p.add_argument("--extra", action="append", default=[], help="one more program argument (repeatable)")
    p.add_argument("--verbose", action="store_true", help="the mappings at the end of the long run too")
    p.add_argument("--wrap", default="", help="a command the program runs under, e.g. \"heaptrack -o FILE\"")
    p.add_argument("--kill", action="store_true", help="end the long run's program with SIGKILL, not SIGTERM")
    p.add_argument("--keep", action="store_true", help="keep the work folder")
    args = p.parse_args()
    args.build = os.path.abspath(args.build)
    shared = args.shared or os.environ.get("KTR_SHARED_DIR") or os.path.join(os.path.dirname(checkout), "shared")
    if not os.path.exists(os.path.join(shared, "roms", "cbm", "C64", "kernal")):
        print("winmem: no C64 ROMs under %s/roms/cbm: give --shared" % shared, file=sys.stderr)
        return 2
    for tool in ("Xvfb", "xdotool"):
        if shutil.which(tool) is None:
            print("winmem: %s is not installed" % tool, file=sys.stderr)
            return 2
    # Ended from outside, it still ends its program and its X server.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    work = tempfile.mkdtemp(prefix="winmem-")
    display = Display(args.display)
    try:
        if not args.skip_ready:
            at_ready(args, display, shared, work)
        if args.minutes > 0:
            long_run(args, display, shared, work)
    except RuntimeError as e:
        print("winmem: %s" % e, file=sys.stderr)
        return 1
    finally:
        display.close()
        if args.keep:
            print("# work folder kept: %s" % work)
        else:
            shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
