"""What the benchmark scripts share: where data and tovfind live, the Debian packages they need,
the data sets, timing (hyperfine, or a loop of our own where it cannot be had), peak memory
through GNU time, a reference search written independently of tovfind, and the result table."""

import concurrent.futures
import hashlib
import importlib.machinery
import importlib.util
import json
import os
import shlex
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

BENCH = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(BENCH)
GNU_TIME = "/usr/bin/time"


def say(text):
    print(text, file=sys.stderr, flush=True)


def data_root():
    return os.path.abspath(os.environ.get("TOV_BENCH_DATA") or os.path.join(BENCH, "data"))


def cores():
    return os.cpu_count() or 1


def ensure_packages(wanted):
    """wanted maps a command (name or absolute path) to its Debian package. Installs the packages
    of missing commands; returns the commands still missing afterwards."""

    def present(cmd):
        return os.access(cmd, os.X_OK) if os.path.isabs(cmd) else shutil.which(cmd) is not None

    missing = sorted({pkg for cmd, pkg in wanted.items() if not present(cmd)})
    if missing:
        say(f"installing: {' '.join(missing)}")
        sudo = [] if os.geteuid() == 0 else ["sudo"]
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        try:
            subprocess.run(sudo + ["apt-get", "update", "-qq"], check=True, env=env)
            subprocess.run(
                sudo + ["apt-get", "install", "-y", "-qq", "--no-install-recommends"] + missing,
                check=True,
                env=env,
            )
        except (OSError, subprocess.CalledProcessError) as e:
            say(f"could not install {' '.join(missing)}: {e}")
    return [cmd for cmd in wanted if not present(cmd)]


def find_tovfind(explicit):
    """The tovfind to measure: the one named on the command line or in TOVFIND, else a Release
    build of our own (in TOV_BENCH_BUILD, by default build-bench/ in the repository), since the
    developer builds carry debug information and assertions that are not what users run."""
    path = explicit or os.environ.get("TOVFIND")
    if path:
        if not os.access(path, os.X_OK):
            raise SystemExit(f"not an executable: {path}")
        return os.path.abspath(path)
    build = os.path.abspath(os.environ.get("TOV_BENCH_BUILD") or os.path.join(REPO, "build-bench"))
    say(f"building tovfind (Release) in {build}")
    subprocess.run(
        ["cmake", "-S", REPO, "-B", build, "-DCMAKE_BUILD_TYPE=Release"],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    subprocess.run(
        ["cmake", "--build", build, "-j", str(cores()), "--target", "tovfind"],
        check=True,
        stdout=subprocess.DEVNULL,
    )
    path = os.path.join(build, "src", "cli", "tovfind")
    if not os.access(path, os.X_OK):
        raise SystemExit(f"the build left no tovfind at {path}")
    return path


def generator_module():
    loader = importlib.machinery.SourceFileLoader("tov_generate", os.path.join(BENCH, "generate"))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def ensure_dataset(folder, sources, targets, seed=1, depth=8, size=None, metadata_only=False):
    """Writes the data set unless folder already holds a complete one with these parameters from
    the current generator. Returns (SRC, TGT) as absolute paths."""
    folder = os.path.abspath(folder)
    gen = generator_module()
    if size is None:
        size = (sources + targets) * (gen.TINY_MEAN if metadata_only else gen.MIB)
    want = {
        "layout": gen.LAYOUT_VERSION,
        "sources": sources,
        "targets": targets,
        "size": size,
        "seed": seed,
        "depth": depth,
        "metadata_only": metadata_only,
    }
    try:
        with open(os.path.join(folder, "params.json"), encoding="utf-8") as f:
            have = json.load(f)
    except (OSError, ValueError):
        have = {}
    if any(have.get(k) != v for k, v in want.items()):
        cmd = [
            sys.executable,
            os.path.join(BENCH, "generate"),
            folder,
            "--sources",
            str(sources),
            "--targets",
            str(targets),
            "--size",
            str(size),
            "--seed",
            str(seed),
            "--depth",
            str(depth),
            "--force",
        ]
        if metadata_only:
            cmd.append("--metadata-only")
        say(f"writing the data set in {folder}")
        subprocess.run(cmd, check=True)
    else:
        say(f"using the data set in {folder}")
    return os.path.join(folder, "SRC"), os.path.join(folder, "TGT")


def warm(roots, contents):
    """Brings the folders (and with contents, every byte) into the page cache, so that every tool
    meets the same warm cache and the first timed run is not the one that pays for the disk."""
    quoted = " ".join(shlex.quote(r) for r in roots)
    subprocess.run(f"find {quoted} >/dev/null", shell=True, check=True)
    if contents:
        subprocess.run(
            f"find {quoted} -type f -print0 | xargs -0 -r -P {cores()} -n 256 cat >/dev/null",
            shell=True,
            check=True,
        )


class Command:
    def __init__(self, label, line, cwd=None):
        self.label = label
        self.line = line  # a shell command line
        self.cwd = cwd


def time_commands(commands, runs, warmup=1):
    """Median wall-clock seconds of each command over runs runs, after warmup untimed ones.
    Failing exit codes are accepted: several tools report "found something" through them."""
    if shutil.which("hyperfine"):
        medians = []
        for c in commands:
            with tempfile.NamedTemporaryFile(suffix=".json") as out:
                # One hyperfine call per command, so that each can run in its own folder.
                subprocess.run(
                    [
                        "hyperfine",
                        "--style",
                        "basic",
                        "--warmup",
                        str(warmup),
                        "--runs",
                        str(runs),
                        "--ignore-failure",
                        "--export-json",
                        out.name,
                        "--command-name",
                        c.label,
                        c.line,
                    ],
                    check=True,
                    cwd=c.cwd,
                    stdout=sys.stderr,
                )
                with open(out.name, encoding="utf-8") as f:
                    medians.append(json.load(f)["results"][0]["median"])
        return medians
    say("hyperfine is missing: timing with a loop of our own")
    medians = []
    for c in commands:
        samples = []
        for i in range(warmup + runs):
            started = time.perf_counter()
            subprocess.run(c.line, shell=True, cwd=c.cwd, stdout=subprocess.DEVNULL)
            if i >= warmup:
                samples.append(time.perf_counter() - started)
        medians.append(statistics.median(samples))
        say(f"{c.label}: median {medians[-1]:.3f} s of {runs}")
    return medians


def peak_rss_mib(command):
    """Peak resident memory of one run in MiB, as GNU time reports it: the largest process of the
    command's tree, not their sum. None when GNU time is not there."""
    if not os.access(GNU_TIME, os.X_OK):
        return None
    with tempfile.NamedTemporaryFile(mode="r", suffix=".rss") as out:
        subprocess.run(
            [GNU_TIME, "-f", "%M", "-o", out.name, "sh", "-c", command.line],
            cwd=command.cwd,
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        text = out.read().strip().splitlines()
    try:
        return int(text[-1]) / 1024.0
    except (IndexError, ValueError):
        return None


def print_table(headers, rows):
    cells = [headers] + [[str(c) for c in row] for row in rows]
    widths = [max(len(r[i]) for r in cells) for i in range(len(headers))]

    def line(r):
        return "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"

    print(line(headers))
    print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    for r in cells[1:]:
        print(line(r))
    sys.stdout.flush()


# The reference search. It shares no code with tovfind and is written for plainness, so that a
# disagreement points at a fault in one of them.


class Entry:
    __slots__ = ("path", "name", "size", "mtime", "dev", "ino")

    def __init__(self, path, name, st):
        self.path = path
        self.name = name
        self.size = st.st_size
        self.mtime = st.st_mtime_ns // 1_000_000_000  # whole seconds, as tovfind compares them
        self.dev = st.st_dev
        self.ino = st.st_ino


def list_files(roots):
    """Every regular file below the roots, links not followed, as tovfind walks them."""
    found = []
    for root in roots:
        root = os.path.abspath(root)
        stack = [root]
        while stack:
            folder = stack.pop()
            try:
                with os.scandir(folder) as it:
                    for e in it:
                        if e.is_dir(follow_symlinks=False):
                            stack.append(e.path)
                        elif e.is_file(follow_symlinks=False):
                            found.append(Entry(e.path, e.name, e.stat(follow_symlinks=False)))
            except OSError:
                pass
    return found


def sha256_of(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            block = f.read(1 << 20)
            if not block:
                break
            h.update(block)
    return h.digest()


def digests(entries):
    """path -> SHA-256 of the whole file; hashlib drops the interpreter lock while it hashes, so
    threads read and hash in parallel."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=min(16, cores())) as pool:
        return dict(zip((e.path for e in entries), pool.map(sha256_of, (e.path for e in entries))))


def with_size_partner(sources, targets):
    """The files whose size occurs among the other side's files: the only ones a content search
    must read, and the ones the cat limit reads."""
    src_sizes = {e.size for e in sources}
    tgt_sizes = {e.size for e in targets}
    return [e for e in sources if e.size in tgt_sizes] + [
        e for e in targets if e.size in src_sizes
    ]


def base_name(name):
    """The name up to its last dot, the whole name without one, folded for a comparison that
    ignores case. The dots a name begins with do not count, as in tovfind: .profile is all
    name, .config.json is .config."""
    lead = len(name) - len(name.lstrip("."))
    stem, dot, _ = name[lead:].rpartition(".")
    return (name[:lead] + stem if dot else name).casefold()


def cross_pairs(sources, targets, key, skip_self=False):
    """Every (source path, target path) whose keys are equal; key returns None for a file that
    can pair with nothing. Grouping first keeps this linear in the files plus the pairs."""
    groups = {}
    for e in targets:
        k = key(e)
        if k is not None:
            groups.setdefault(k, []).append(e)
    pairs = set()
    for s in sources:
        k = key(s)
        if k is None:
            continue
        for t in groups.get(k, ()):
            if skip_self and (s.dev, s.ino) == (t.dev, t.ino):
                continue
            pairs.add((s.path, t.path))
    return pairs


def content_key(table):
    def key(e):
        if e.size == 0:
            return (0, b"")
        d = table.get(e.path)
        return None if d is None else (e.size, d)

    return key


_UNESCAPE = {"t": "\t", "n": "\n", "\\": "\\"}


def unescape(field):
    out = []
    i = 0
    while i < len(field):
        c = field[i]
        if c == "\\" and i + 1 < len(field) and field[i + 1] in _UNESCAPE:
            out.append(_UNESCAPE[field[i + 1]])
            i += 2
        else:
            out.append(c)
            i += 1
    return "".join(out)


def read_tsv_pairs(path):
    """(pairs as a set, number of lines, lines that were not two fields)."""
    pairs = set()
    lines = 0
    bad = []
    with open(path, "rb") as f:
        for raw in f.read().split(b"\n"):
            if not raw:
                continue
            lines += 1
            text = raw.decode("utf-8", "surrogateescape")
            fields = text.split("\t")
            if len(fields) != 2:
                bad.append(text)
                continue
            pairs.add((unescape(fields[0]), unescape(fields[1])))
    return pairs, lines, bad


def check_pairs(label, got_path, expected):
    """Compares tovfind's tsv output with the reference; prints the verdict, returns True when
    they agree exactly (same pairs, none twice, every line well formed)."""
    got, lines, bad = read_tsv_pairs(got_path)
    missing = expected - got
    extra = got - expected
    twice = lines - len(bad) - len(got)
    ok = not missing and not extra and not twice and not bad
    verdict = "agrees" if ok else "DISAGREES"
    say(
        f"check {label}: {verdict} with the reference: {len(expected)} pairs expected, "
        f"{lines} lines, {len(missing)} missing, {len(extra)} extra, {twice} repeated, "
        f"{len(bad)} malformed"
    )
    for title, items in (("missing", missing), ("extra", extra)):
        for s, t in sorted(items)[:5]:
            say(f"  {title}: {s!r} -> {t!r}")
    for b in bad[:5]:
        say(f"  malformed: {b!r}")
    return ok


def run_to_file(command_line, out_path, cwd=None):
    """Runs a command with its standard output in out_path; returns the exit status."""
    with open(out_path, "wb") as out:
        return subprocess.run(command_line, shell=True, cwd=cwd, stdout=out).returncode


def quote(*parts):
    return " ".join(shlex.quote(p) for p in parts)


# The content sets of bench/compare-peers, by their number of files; bench/compare-find's -c
# name,size figure at a million files uses the same one. They are small files mostly (median near
# a kilobyte), so the million takes 6 GiB of data and about 9.5 GiB of disk.
PEER_SETS = {
    "100k": {"folder": "peers", "sources": 30000, "targets": 70000, "size": "2.8G", "seed": 1},
    "1m": {"folder": "peers-1m", "sources": 300000, "targets": 700000, "size": "6G", "seed": 7},
}


def load():
    """The machine's load average over the last minute, five and fifteen, as uptime prints it:
    the machine is shared, so every figure says how busy it was."""
    with open("/proc/loadavg", encoding="ascii") as f:
        return " ".join(f.read().split()[:3])


def drop_caches():
    """Writes back and drops the page cache, dentries and inodes (root only), so that the next
    command reads from the disk."""
    subprocess.run(["sync"], check=True)
    with open("/proc/sys/vm/drop_caches", "w", encoding="ascii") as f:
        f.write("3\n")


def run_measured(command):
    """Runs a command once; returns (wall seconds, CPU seconds). The CPU time is user plus system
    of the shell and every process it waited for (the rusage of os.wait4)."""
    started = time.perf_counter()
    proc = subprocess.Popen(command.line, shell=True, cwd=command.cwd, stdout=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    wall = time.perf_counter() - started
    proc.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime


def interleave(commands, rounds, warmup=1, cold=False):
    """Runs the commands one after the other, round after round, the order reversed every other
    round so that none always runs after the same one, after warmup untimed rounds. With cold,
    the page cache is dropped before each run. Returns per command a list of (wall, CPU) a round;
    failing exit codes are accepted, as in time_commands."""
    samples = [[] for _ in commands]
    for r in range(warmup + rounds):
        order = list(range(len(commands)))
        if r % 2:
            order.reverse()
        for i in order:
            if cold:
                drop_caches()
            wall, cpu = run_measured(commands[i])
            if r >= warmup:
                samples[i].append((wall, cpu))
        say(f"round {r + 1} of {warmup + rounds}" + (" (warm-up)" if r < warmup else "")
            + ": " + ", ".join(f"{commands[i].label} {samples[i][-1][0]:.2f} s" if r >= warmup
                               else commands[i].label for i in range(len(commands))))
    return samples


def spread(values, digits=3):
    """Median and range: "1.234 (1.200-1.300)"."""
    return (f"{statistics.median(values):.{digits}f} "
            f"({min(values):.{digits}f}-{max(values):.{digits}f})")


def print_figure(title, commands, samples, against):
    """A table of one interleaved figure: each command's median wall and CPU time with their
    range over the rounds, and its ratio to the command labelled against, taken round by round
    (the two ran next to each other) as a median and range."""
    base = next(i for i, c in enumerate(commands) if c.label == against)
    print(f"\n{title}")
    headers = ["command", "wall s", "CPU s", f"wall / {against}", f"CPU / {against}"]
    rows = []
    for c, runs in zip(commands, samples):
        walls = [w for w, _ in runs]
        cpus = [u for _, u in runs]
        wall_ratio = [w / b[0] for (w, _), b in zip(runs, samples[base]) if b[0] > 0]
        cpu_ratio = [u / b[1] for (_, u), b in zip(runs, samples[base]) if b[1] > 0]
        rows.append([c.label, spread(walls), spread(cpus),
                     spread(wall_ratio, 2) if wall_ratio else "-",
                     spread(cpu_ratio, 2) if cpu_ratio else "-"])
    print_table(headers, rows)
    for c in commands:
        print(f"  {c.label}: {c.line}")
