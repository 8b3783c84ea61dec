#!/usr/bin/python3
"""The window driven end to end as a screen-reader user drives it, through AT-SPI.

Usage: test_window.py TOVFINDER TOVFIND [JOURNEY...]

The harness starts a virtual X server on a free display, a private session bus and the
accessibility bus, and runs the real `tovfinder` in a temporary home. Two journeys:

  delete     a search given on the window's command line over a small tree, its rows read back
             and compared with `tovfind -f tsv`, To Check All, Delete Checked Files into the
             Trash of the temporary home with every question answered, and then the disk: one
             copy of each content left, the others in the Trash with their .trashinfo files.
  stop       a search started with Start and stopped with Stop ("Interrupt the search?" Yes),
             its summary, and View > Show Sources Without Match with its rows.

Everything it starts is ended by process id; the whole run is bounded by a deadline, and a step
that cannot be driven fails with its name and what the window showed instead.
"""

import ctypes
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

# The whole run, both journeys included; the ctest timeout is above it.
DEADLINE_SECONDS = 60
# Past the deadline the watchdog ends everything, even a call that hangs.
WATCHDOG_SECONDS = DEADLINE_SECONDS + 15

PR_SET_PDEATHSIG = 1
PR_SET_CHILD_SUBREAPER = 36

g_deadline = time.monotonic() + DEADLINE_SECONDS


class StepFailed(Exception):
    pass


def Fail(strStep, strWhy):
    raise StepFailed(f"{strStep}: {strWhy}")


g_strStep = "start"


def Step(strStep):
    """Names the step that runs now, for a failure that no check foresaw."""
    global g_strStep
    g_strStep = strStep
    print(f"[{DEADLINE_SECONDS - Remaining():5.1f} s] {strStep}", flush=True)
    return strStep


def Remaining():
    return g_deadline - time.monotonic()


def WaitFor(strStep, probe, fTimeout=15.0, fPoll=0.05):
    """Polls `probe` until it returns something true, at most `fTimeout` seconds and never past
    the deadline. `probe` may return (value, description); the description of the last try goes
    into the failure."""
    fEnd = min(time.monotonic() + fTimeout, g_deadline)
    strLast = ""
    while True:
        result = probe()
        if isinstance(result, tuple):
            value, strLast = result
        else:
            value = result
        if value:
            return value
        if time.monotonic() >= fEnd:
            bDeadline = fEnd == g_deadline
            Fail(strStep, ("the run's deadline passed" if bDeadline else
                           f"not within {fTimeout:g} s") + (f"; {strLast}" if strLast else ""))
        time.sleep(fPoll)


# ----------------------------------------------------------------------------------------------
# Processes


class CProcesses:
    """The processes this run started. Each child dies with this process (PDEATHSIG), and this
    process is the subreaper of their children, so that a daemon's child that outlives its
    parent is still ours to find and end."""

    def __init__(self):
        self.m_children = []
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0)
        self.m_libc = libc

    def Start(self, argv, **kwargs):
        libc = self.m_libc

        def Prepare():
            libc.prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)

        process = subprocess.Popen(argv, preexec_fn=Prepare, stdin=subprocess.DEVNULL, **kwargs)
        self.m_children.append(process)
        return process

    @staticmethod
    def Descendants():
        """The pids whose parent chain leads to this process, from /proc."""
        parents = {}
        for strPid in os.listdir("/proc"):
            if not strPid.isdigit():
                continue
            try:
                with open(f"/proc/{strPid}/stat", "rb") as f:
                    stat = f.read()
            except OSError:
                continue
            # The name may hold blanks and parentheses: the fields follow the last ')'.
            fields = stat[stat.rfind(b")") + 2:].split()
            parents[int(strPid)] = int(fields[1])
        nSelf = os.getpid()
        found = []
        for nPid in parents:
            nAt, nHops = nPid, 0
            while nAt in parents and nAt > 1 and nHops < 64:
                nAt = parents[nAt]
                nHops += 1
                if nAt == nSelf:
                    found.append(nPid)
                    break
        return found

    def EndAll(self, process=None):
        """Ends `process` and what it started, or every process this run started."""
        if process is not None:
            pids = [process.pid]
        else:
            pids = self.Descendants()
        # The children's children first get their chance to go with their parents.
        for nPid in pids:
            try:
                os.kill(nPid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        fEnd = time.monotonic() + 3
        while time.monotonic() < fEnd:
            self.Reap()
            alive = [n for n in (self.Descendants() if process is None else pids)
                     if os.path.exists(f"/proc/{n}") and not IsZombie(n)]
            if not alive:
                break
            time.sleep(0.05)
        for nPid in (self.Descendants() if process is None else pids):
            try:
                os.kill(nPid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        time.sleep(0.05)
        self.Reap()

    def Reap(self):
        for child in self.m_children:
            child.poll()
        while True:
            try:
                nPid, _ = os.waitpid(-1, os.WNOHANG)
            except ChildProcessError:
                return
            if nPid == 0:
                return


def IsZombie(nPid):
    try:
        with open(f"/proc/{nPid}/stat", "rb") as f:
            stat = f.read()
        return stat[stat.rfind(b")") + 2:].split()[0] == b"Z"
    except OSError:
        return False


def CheckTools():
    """What the harness needs, each with the Debian package that brings it; scripts/setup
    installs them."""
    missing = []
    for strPath, strPackage in (("Xvfb", "xvfb"), ("dbus-daemon", "dbus"), ("dbus-send", "dbus"),
                                ("/usr/libexec/at-spi-bus-launcher", "at-spi2-core"),
                                ("/usr/libexec/at-spi2-registryd", "at-spi2-core")):
        if shutil.which(strPath) is None:
            missing.append(f"{strPath} (package {strPackage})")
    try:
        # Looked for, not imported: pyatspi finds its bus once imported, and the bus is not
        # up yet.
        import importlib.util
        import gi
        gi.require_version("Atspi", "2.0")
        if importlib.util.find_spec("pyatspi") is None:
            raise ImportError("no module named pyatspi")
    except (ImportError, ValueError) as error:
        missing.append(f"pyatspi for {sys.executable} (package python3-pyatspi): {error}")
    if missing:
        raise StepFailed("missing what the test needs (scripts/setup installs it): " +
                         "; ".join(missing))


class CDesktop:
    """A virtual X server, a session bus and the accessibility bus, in a temporary folder."""

    def __init__(self, processes, strTemp):
        self.m_processes = processes
        self.m_strTemp = strTemp
        strRuntime = os.path.join(strTemp, "run")
        os.makedirs(strRuntime, mode=0o700)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("XDG_", "DBUS_", "AT_SPI", "QT_", "DISPLAY", "WAYLAND"))}
        env.update(XDG_RUNTIME_DIR=strRuntime, GSETTINGS_BACKEND="memory",
                   LANG="C.UTF-8", LC_ALL="C.UTF-8", HOME=os.path.join(strTemp, "desktop-home"))
        os.makedirs(env["HOME"])
        self.m_env = env

        # Xvfb picks a free display itself and says which once it takes connections.
        nRead, nWrite = os.pipe()
        self.m_x = processes.Start(["Xvfb", "-displayfd", str(nWrite), "-screen", "0",
                                    "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                                   pass_fds=[nWrite], env=env, stdout=subprocess.DEVNULL,
                                   stderr=open(os.path.join(strTemp, "xvfb.log"), "wb"))
        os.close(nWrite)
        strDisplay = ReadLine(nRead, "start Xvfb", os.path.join(strTemp, "xvfb.log"))
        os.close(nRead)
        env["DISPLAY"] = ":" + strDisplay

        nRead, nWrite = os.pipe()
        self.m_bus = processes.Start(["dbus-daemon", "--session", "--nofork", "--nopidfile",
                                      f"--print-address={nWrite}"], pass_fds=[nWrite], env=env,
                                     stderr=subprocess.DEVNULL)
        os.close(nWrite)
        env["DBUS_SESSION_BUS_ADDRESS"] = ReadLine(nRead, "start the session bus")
        os.close(nRead)

        # The launcher owns org.a11y.Bus and starts the accessibility bus at once; the
        # registry daemon is started on that bus when the first program asks for it.
        self.m_launcher = processes.Start(
            ["/usr/libexec/at-spi-bus-launcher", "--launch-immediately", "--a11y=1"], env=env,
            stderr=open(os.path.join(strTemp, "at-spi.log"), "wb"))
        WaitFor("start the accessibility bus", lambda: (self.A11yBusAddress(), "no address yet"),
                fTimeout=10, fPoll=0.1)
        os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                                               "XDG_RUNTIME_DIR", "GSETTINGS_BACKEND")})

    def A11yBusAddress(self):
        try:
            out = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                                  "/org/a11y/bus", "org.a11y.Bus.GetAddress"], env=self.m_env,
                                 capture_output=True, timeout=3, check=False).stdout.decode()
        except subprocess.TimeoutExpired:
            return None
        match = re.search(r'string "([^"]+)"', out)
        return match.group(1) if match else None

    def AppEnv(self, strHome):
        env = dict(self.m_env, HOME=strHome, QT_QPA_PLATFORM="xcb", QT_ACCESSIBILITY="1",
                   QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        return env


def ReadLine(nFd, strStep, strLog=None):
    fEnd = time.monotonic() + 15
    data = b""
    import select
    while not data.endswith(b"\n"):
        fLeft = fEnd - time.monotonic()
        if fLeft <= 0 or not select.select([nFd], [], [], fLeft)[0]:
            strWhy = "no answer within 15 s"
            if strLog and os.path.exists(strLog):
                with open(strLog, "rb") as f:
                    strWhy += ": " + f.read()[-500:].decode(errors="replace")
            Fail(strStep, strWhy)
        chunk = os.read(nFd, 4096)
        if not chunk:
            Fail(strStep, "it ended without saying where it listens")
        data += chunk
    return data.decode().strip()


# ----------------------------------------------------------------------------------------------
# AT-SPI


class CScreenReader:
    """What a screen reader does with the window: find controls by role and name, read lists,
    press buttons and menu items, answer dialogs."""

    def __init__(self, nPid):
        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi, GLib
        import pyatspi
        self.Atspi, self.GLib, self.pyatspi = Atspi, GLib, pyatspi
        # No event loop runs here, so a cache would never hear of changes: ask the window
        # every time.
        self.m_desktop = pyatspi.Registry.getDesktop(0)
        self.m_desktop.set_cache_mask(Atspi.Cache.NONE)
        Atspi.set_timeout(5000, 15000)
        self.m_nPid = nPid
        self.m_app = WaitFor("find the window on the accessibility bus", self.FindApp,
                             fTimeout=20, fPoll=0.2)

    def FindApp(self):
        try:
            for i in range(self.m_desktop.childCount):
                app = self.m_desktop.getChildAtIndex(i)
                if app is not None and app.get_process_id() == self.m_nPid:
                    for j in range(app.childCount):
                        if self.Role(app.getChildAtIndex(j)) == "frame":
                            return app
        except self.GLib.Error as error:
            return None, str(error)
        return None, f"{self.m_desktop.childCount} programs there, none with the window yet"

    # Reading

    def Role(self, acc):
        if acc is None:
            return ""
        try:
            return acc.getRoleName()
        except self.GLib.Error:
            return ""

    def Name(self, acc):
        if acc is None:
            return ""
        try:
            return acc.name or ""
        except self.GLib.Error:
            return ""

    def States(self, acc):
        if acc is None:
            return None
        try:
            return acc.getState()
        except self.GLib.Error:
            return None

    def IsShowing(self, acc):
        states = self.States(acc)
        return states is not None and states.contains(self.pyatspi.STATE_SHOWING)

    def Children(self, acc):
        try:
            children = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
            return [c for c in children if c is not None]
        except self.GLib.Error:
            return []

    def FindAll(self, root, predicate, nMaxDepth=40):
        """The objects below `root` (itself included) that `predicate` takes, breadth first.
        The cells of lists are not walked: a list is read through its table."""
        found, queue = [], [(root, 0)]
        while queue:
            acc, nDepth = queue.pop(0)
            if acc is None:
                continue
            if predicate(acc):
                found.append(acc)
            if nDepth < nMaxDepth and self.Role(acc) not in ("tree", "table", "tree table",
                                                             "list"):
                queue.extend((child, nDepth + 1) for child in self.Children(acc))
        return found

    def Find(self, strStep, root, strRole, strName=None, fTimeout=10.0, bShowing=False):
        """The first object of `strRole` whose name is `strName` (a string, or a compiled
        pattern that must match the whole name), waiting for it up to `fTimeout` seconds."""
        def Probe():
            hits = self.FindAll(root, lambda a: self.Role(a) == strRole and (
                strName is None or NameFits(self.Name(a), strName)) and (
                not bShowing or self.IsShowing(a)))
            if hits:
                return hits[0], ""
            names = [self.Name(a) for a in self.FindAll(root, lambda a: self.Role(a) == strRole)]
            return None, (f"no {strRole} named {strName!r} in sight" +
                          (" (none showing)" if bShowing else "") + f"; the {strRole}s: {names}")
        return WaitFor(strStep, Probe, fTimeout=fTimeout)

    def Frame(self):
        for child in self.Children(self.m_app):
            if self.Role(child) == "frame":
                return child
        Fail("find the main window", "the program has no frame")

    def Dialogs(self):
        """The windows the program shows besides its frame: message boxes and dialogs."""
        return [c for c in self.Children(self.m_app)
                if self.Role(c) in ("dialog", "alert", "file chooser") and self.IsShowing(c)]

    def Texts(self, acc):
        """What a screen reader says of a dialog: its labels, in order."""
        return [self.Name(a) for a in self.FindAll(acc, lambda a: self.Role(a) == "label")
                if self.Name(a)]

    def ReadList(self, strStep, acc):
        """The rows of a list as tuples of cell texts, and whether each row's first cell is
        checked."""
        try:
            table = acc.queryTable()
            nRows, nColumns = table.nRows, table.nColumns
            rows, checks = [], []
            for nRow in range(nRows):
                cells = [table.getAccessibleAt(nRow, nColumn) for nColumn in range(nColumns)]
                rows.append(tuple(self.Name(c) for c in cells))
                states = self.States(cells[0])
                checks.append(states is not None and states.contains(self.pyatspi.STATE_CHECKED))
            headers = [self.Name(table.getColumnHeader(n)) for n in range(nColumns)]
        except (self.GLib.Error, NotImplementedError, AttributeError) as error:
            Fail(strStep, f"the list {self.Name(acc)!r} gives no table: {error}")
        return headers, rows, checks

    # Acting

    def Press(self, strStep, acc):
        """Does the object's press action without waiting for its end: the action may open a
        modal question, which keeps the call from returning until it is answered."""
        try:
            action = acc.queryAction()
            names = [action.getName(i) for i in range(action.nActions)]
        except (self.GLib.Error, NotImplementedError) as error:
            Fail(strStep, f"{self.Role(acc)} {self.Name(acc)!r} has no action: {error}")
        for strAction in ("press", "click", "Press", "activate", "toggle"):
            if strAction in names:
                break
        else:
            Fail(strStep, f"{self.Role(acc)} {self.Name(acc)!r} cannot be pressed; it offers "
                          f"{names}")
        # Both bounds: a program that registered lately gets the second one.
        self.Atspi.set_timeout(500, 500)
        try:
            action.doAction(names.index(strAction))
        except self.GLib.Error as error:
            # A question came up before the action returned; it is answered from here.
            if "imeout" not in str(error) and "NoReply" not in str(error):
                Fail(strStep, f"pressing {self.Name(acc)!r} failed: {error}")
        finally:
            self.Atspi.set_timeout(5000, 15000)

    def MenuItem(self, strStep, path):
        """The menu item at `path` ("Actions", "To Check All") of the menu bar."""
        at = self.Find(strStep, self.Frame(), "menu bar")
        for strName in path:
            hits = self.FindAll(at, lambda a: self.Role(a) == "menu item" and
                                self.Name(a) == strName, nMaxDepth=3)
            if not hits:
                Fail(strStep, f"no menu item {strName!r} under {self.Name(at) or 'the menu bar'}"
                              f"; there are " + ", ".join(repr(self.Name(a)) for a in self.FindAll(
                                  at, lambda a: self.Role(a) == "menu item", nMaxDepth=3)))
            at = hits[0]
        return at

    def Choose(self, strStep, path):
        item = self.MenuItem(strStep, path)
        states = self.States(item)
        if states is None or not states.contains(self.pyatspi.STATE_ENABLED):
            Fail(strStep, f"menu item {' > '.join(path)} is disabled")
        self.Press(strStep, item)

    def Answer(self, strStep, answers, fTimeout=15.0, bUntilQuiet=False):
        """Answers the dialogs that come up: `answers` maps a regular expression over a dialog's
        text to the button to press. A dialog that no entry fits fails the step with its text.
        Returns the texts of the dialogs answered, in order. Without `bUntilQuiet` it returns
        after the first; with it, once no dialog has come for a while."""
        seen = []
        fEnd = min(time.monotonic() + fTimeout, g_deadline)
        fQuietSince = time.monotonic()
        while time.monotonic() < fEnd:
            dialogs = self.Dialogs()
            if not dialogs:
                if seen and time.monotonic() - fQuietSince > 1.0:
                    return seen
                time.sleep(0.05)
                continue
            dialog = dialogs[0]
            strText = "\n".join(self.Texts(dialog))
            for pattern, strButton in answers:
                if re.search(pattern, strText):
                    break
            else:
                Fail(strStep, f"a question that the test does not expect: {strText!r}")
            buttons = self.FindAll(dialog, lambda a: self.Role(a) == "push button" and
                                   self.Name(a).replace("&", "") == strButton)
            if not buttons:
                Fail(strStep, f"the dialog {strText!r} has no button {strButton!r}; it has " +
                     ", ".join(repr(self.Name(a)) for a in self.FindAll(
                         dialog, lambda a: self.Role(a) == "push button")))
            self.Press(strStep, buttons[0])
            seen.append(strText)
            # The dialog goes before the next one is looked for.
            WaitFor(strStep + " (the dialog closing)", lambda: not self.IsShowing(dialog),
                    fTimeout=10)
            if not bUntilQuiet:
                return seen
            fQuietSince = time.monotonic()
        Fail(strStep, f"no dialog came up within {fTimeout:g} s" if not seen else
             "dialogs kept coming: " + repr(seen))


# ----------------------------------------------------------------------------------------------
# The journeys


def NameFits(strName, wanted):
    if isinstance(wanted, str):
        return strName == wanted
    return wanted.fullmatch(strName) is not None


def WriteFile(strPath, data):
    os.makedirs(os.path.dirname(strPath), exist_ok=True)
    with open(strPath, "wb") as f:
        f.write(data)


def ListedPath(row):
    """The path of a list row: its folder and its name."""
    return os.path.join(row[1], row[0])


def JourneyDelete(processes, desktop, strTovfinder, strTovfind, strTemp):
    strStep = Step("delete: make the tree")
    strRoot = os.path.join(strTemp, "delete")
    strHome = os.path.join(strRoot, "home")
    strSource = os.path.join(strRoot, "source")
    strTarget = os.path.join(strRoot, "target")
    os.makedirs(strHome)
    # Two contents are repeated across the sets; each set has a file of its own as well. The
    # names have blanks and letters outside ASCII.
    contents = {
        "a": b"first content\n",
        "b": b"second content, longer\n",
        "c": b"only in the source\n",
        "d": b"only in the target\n",
    }
    tree = {
        os.path.join(strSource, "a b.txt"): "a",
        os.path.join(strSource, "café.txt"): "b",
        os.path.join(strSource, "only here.txt"): "c",
        os.path.join(strTarget, "x", "a b.txt"): "a",
        os.path.join(strTarget, "y", "copy ü.txt"): "a",
        os.path.join(strTarget, "café.txt"): "b",
        os.path.join(strTarget, "y", "é b.dat"): "b",
        os.path.join(strTarget, "own.txt"): "d",
    }
    for strPath, strKey in tree.items():
        WriteFile(strPath, contents[strKey])

    strStep = Step("delete: run tovfind -f tsv")
    result = subprocess.run([strTovfind, "-s", strSource, "-t", strTarget, "-c", "content",
                             "-f", "tsv", "-q"], capture_output=True, timeout=max(1, Remaining()),
                            check=False)
    if result.returncode != 0:
        Fail(strStep, f"exit status {result.returncode}: {result.stderr.decode(errors='replace')}")
    pairs = [tuple(line.split("\t")) for line in result.stdout.decode().splitlines() if line]
    if len(pairs) != 4:
        Fail(strStep, f"expected the 4 pairs of the tree, got {pairs}")

    strStep = Step("delete: start the window with a search on its command line")
    app = processes.Start([strTovfinder, "-s", strSource, "-t", strTarget, "-c", "content",
                           "--start"], env=desktop.AppEnv(strHome),
                          stdout=open(os.path.join(strRoot, "tovfinder.log"), "wb"),
                          stderr=subprocess.STDOUT)
    reader = CScreenReader(app.pid)

    strStep = Step("delete: the summary")
    summary = reader.Answer(strStep, [(r"Under given options", "OK")], fTimeout=20)
    if not re.search(r"there are 4 similar files in the target\s+for 2 files in the source",
                     summary[0]):
        Fail(strStep, f"the summary does not tell 4 pairs for 2 sources: {summary[0]!r}")

    strStep = Step("delete: read the lists back")
    frame = reader.Frame()
    # The captions, which name the lists, end in their row counts.
    targets = reader.Find(strStep, frame, "table", re.compile(r"Similar files in target \(4\)"))
    sources = reader.Find(strStep, frame, "table", re.compile(r"Similar files in source \(2\)"))
    headers, targetRows, targetChecks = reader.ReadList(strStep, targets)
    if headers[:2] != ["Name", "In Folder"]:
        Fail(strStep, f"the target list's columns are {headers}")
    _, sourceRows, _ = reader.ReadList(strStep, sources)
    if sorted(ListedPath(r) for r in targetRows) != sorted(t for _, t in pairs):
        Fail(strStep, f"the target list {targetRows} is not what tovfind found: {pairs}")
    if sorted(ListedPath(r) for r in sourceRows) != sorted({s for s, _ in pairs}):
        Fail(strStep, f"the source list {sourceRows} is not what tovfind found: {pairs}")
    for row in targetRows:
        strSize = f"{len(contents[tree[ListedPath(row)]])} bytes"
        if row[2] != strSize:
            Fail(strStep, f"{ListedPath(row)} is listed with size {row[2]!r}, not {strSize!r}")
    if any(targetChecks):
        Fail(strStep, f"target rows are checked before any check was made: {targetChecks}")

    strStep = Step("delete: Actions > To Check All")
    reader.Choose(strStep, ["Actions", "To Check All"])
    WaitFor(strStep, lambda: (all(reader.ReadList(strStep, targets)[2]),
                              f"checks: {reader.ReadList(strStep, targets)[2]}"), fTimeout=5)

    strStep = Step("delete: Actions > Delete Checked Files")
    reader.Choose(strStep, ["Actions", "Delete Checked Files"])
    asked = reader.Answer(strStep, [(r"^Move 4 checked files to the Trash\?$", "Yes")],
                          fTimeout=10)
    # Nothing else is to be asked: the files are copies, and nothing is read-only.
    strStep = Step("delete: the command ends")

    def Ended():
        strWhy = f"asked {asked}; "
        dialogs = reader.Dialogs()
        if dialogs:
            Fail(strStep, "a question or report came up: " +
                 repr("\n".join(reader.Texts(dialogs[0]))))
        nRows = len(reader.ReadList(strStep, targets)[1])
        return nRows == 0, strWhy + f"{nRows} rows left in the target list"
    WaitFor(strStep, Ended, fTimeout=15)

    strStep = Step("delete: the disk")
    strTrash = os.path.join(strHome, ".local", "share", "Trash")
    trashed = ReadTrash(strStep, strTrash)
    deleted = {t for _, t in pairs}
    if sorted(trashed) != sorted(deleted):
        Fail(strStep, f"the Trash holds {sorted(trashed)}, not the checked files "
                      f"{sorted(deleted)}")
    for strPath, strStored in trashed.items():
        with open(strStored, "rb") as f:
            if f.read() != contents[tree[strPath]]:
                Fail(strStep, f"the Trash's copy of {strPath} ({strStored}) has other bytes")
    for strPath, strKey in tree.items():
        bThere = os.path.lexists(strPath)
        if bThere == (strPath in deleted):
            Fail(strStep, f"{strPath} is {'still there' if bThere else 'gone'}")
    # One copy of each content is left outside the Trash.
    left = {}
    for strDir in (strSource, strTarget):
        for strFolder, _, files in os.walk(strDir):
            for strName in files:
                with open(os.path.join(strFolder, strName), "rb") as f:
                    left.setdefault(f.read(), []).append(os.path.join(strFolder, strName))
    for strKey, data in contents.items():
        copies = left.get(data, [])
        if len(copies) != 1:
            Fail(strStep, f"content {strKey!r} has {len(copies)} copies outside the Trash: "
                          f"{copies}")

    strStep = Step("delete: File > Exit")
    reader.Choose(strStep, ["File", "Exit"])
    try:
        app.wait(timeout=min(10, max(1, Remaining())))
    except subprocess.TimeoutExpired:
        Fail(strStep, "the window did not close")
    print("delete: passed: 4 rows read back as tovfind found them, checked, moved to the Trash;"
          " one copy of each content left")


def ReadTrash(strStep, strTrash):
    """The original paths of what the Trash holds, each with the path of its stored file;
    every stored file has a valid .trashinfo and every .trashinfo a stored file."""
    strFiles = os.path.join(strTrash, "files")
    strInfo = os.path.join(strTrash, "info")
    if not os.path.isdir(strFiles) or not os.path.isdir(strInfo):
        Fail(strStep, f"no Trash at {strTrash}")
    stored = sorted(os.listdir(strFiles))
    infos = sorted(os.listdir(strInfo))
    if sorted(n + ".trashinfo" for n in stored) != infos:
        Fail(strStep, f"the Trash's files {stored} and info files {infos} do not match")
    trashed = {}
    for strName in stored:
        with open(os.path.join(strInfo, strName + ".trashinfo"), "rb") as f:
            lines = f.read().decode("utf-8").splitlines()
        if not lines or lines[0] != "[Trash Info]":
            Fail(strStep, f"{strName}.trashinfo does not start with [Trash Info]: {lines}")
        fields = dict(line.split("=", 1) for line in lines[1:] if "=" in line)
        if "Path" not in fields or "DeletionDate" not in fields:
            Fail(strStep, f"{strName}.trashinfo lacks Path or DeletionDate: {lines}")
        if not re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d", fields["DeletionDate"]):
            Fail(strStep, f"{strName}.trashinfo has DeletionDate={fields['DeletionDate']}")
        if re.search(r"[^A-Za-z0-9/%._~!$&'()*+,;=:@-]", fields["Path"]):
            Fail(strStep, f"{strName}.trashinfo has a Path that is not percent-encoded: "
                          f"{fields['Path']!r}")
        strPath = os.fsdecode(urllib.parse.unquote_to_bytes(fields["Path"]))
        if strPath in trashed:
            Fail(strStep, f"{strPath} is twice in the Trash")
        trashed[strPath] = os.path.join(strFiles, strName)
    return trashed


def JourneyStop(processes, desktop, strTovfinder, strTemp):
    strStep = Step("stop: make the tree")
    strRoot = os.path.join(strTemp, "stop")
    strHome = os.path.join(strRoot, "home")
    os.makedirs(strHome)
    # The small sources come first in the walk and have sizes no target has: they are decided
    # at once, without a match. The large ones are sparse and of one size, so that their
    # contents must be read whole: the comparison lasts long enough to be stopped.
    strSmall = os.path.join(strRoot, "1 small")
    strLarge = os.path.join(strRoot, "2 large")
    strTarget = os.path.join(strRoot, "target")
    small = []
    for i, strName in enumerate(["un.txt", "deux ü.txt", "trois.txt"]):
        WriteFile(os.path.join(strSmall, strName), b"s" * (i + 1))
        small.append(os.path.join(strSmall, strName))
    nLarge = 1 << 40
    for strFolder, nCount in ((strLarge, 2), (strTarget, 2)):
        os.makedirs(strFolder, exist_ok=True)
        for i in range(nCount):
            with open(os.path.join(strFolder, f"large {i}.bin"), "wb") as f:
                f.truncate(nLarge)

    strStep = Step("stop: start the window")
    app = processes.Start([strTovfinder, "-s", strSmall, "-s", strLarge, "-t", strTarget, "-c",
                           "content"], env=desktop.AppEnv(strHome),
                          stdout=open(os.path.join(strRoot, "tovfinder.log"), "wb"),
                          stderr=subprocess.STDOUT)
    reader = CScreenReader(app.pid)
    frame = reader.Frame()
    start = reader.Find(strStep, frame, "push button", "Start", bShowing=True)
    statusBar = reader.Find(strStep, frame, "status bar")

    strStep = Step("stop: press Start")
    reader.Press(strStep, start)

    strStep = Step("stop: wait for the small sources to be compared")

    def Progress():
        texts = [reader.Name(a) for a in reader.FindAll(statusBar,
                                                        lambda a: reader.Role(a) == "label")]
        if reader.Dialogs():
            Fail(strStep, "a dialog came up: " + repr(reader.Texts(reader.Dialogs()[0])))
        for strText in texts:
            match = re.search(r"Source: (\d+) of (\d+)", strText)
            if match and int(match.group(1)) >= len(small):
                return strText, ""
        return False, f"the status bar says {texts}"
    strProgress = WaitFor(strStep, Progress, fTimeout=15, fPoll=0.02)
    if reader.Name(start) != "Stop":
        Fail(strStep, f"the Start button is named {reader.Name(start)!r} during the search")

    strStep = Step("stop: press Stop and answer the question")
    reader.Press(strStep, start)
    fStop = time.monotonic()
    reader.Answer(strStep, [(r"^Interrupt the search\?$", "Yes")], fTimeout=10)
    print(f"stop: answered after {time.monotonic() - fStop:.2f} s", flush=True)

    strStep = Step("stop: the summary")
    summary = reader.Answer(strStep, [(r"Under given options", "OK")], fTimeout=15)[0]
    print(f"stop: summary after {time.monotonic() - fStop:.2f} s: {summary!r}", flush=True)
    match = re.search(r"there (?:is|are) (\d+) similar files? in the target", summary)
    if not match:
        Fail(strStep, f"the summary tells no count of pairs: {summary!r}")
    # A whole run pairs each large source with every large target.
    if int(match.group(1)) >= 4:
        Fail(strStep, f"the search ran to its end although it was stopped: {summary!r}")
    if "stopped" not in summary:
        print(f"stop: note: the summary does not say that the search was stopped: {summary!r}")
    match = re.search(r"(\d+) files? in the source ha(?:s|ve) no similar file", summary)
    if not match or int(match.group(1)) < len(small):
        Fail(strStep, f"the summary does not count the {len(small)} small sources as without a "
                      f"match: {summary!r}")
    nUnmatched = int(match.group(1))
    WaitFor(strStep, lambda: (reader.Name(start) == "Start",
                              f"the button is named {reader.Name(start)!r}"), fTimeout=10)

    strStep = Step("stop: View > Show Sources Without Match")
    reader.Choose(strStep, ["View", "Show Sources Without Match"])
    # After a stopped search the caption may say that the list is incomplete.
    unmatched = reader.Find(strStep, frame, "table",
                            re.compile(r"Files in source without a match \([0-9 ]+(; incomplete)?\)"),
                            fTimeout=5)
    _, rows, _ = reader.ReadList(strStep, unmatched)
    listed = sorted(ListedPath(r) for r in rows)
    if len(listed) != nUnmatched or not set(small) <= set(listed):
        Fail(strStep, f"the list shows {listed}; the summary counts {nUnmatched}, the small "
                      f"sources are {small}")
    extra = [p for p in listed if p not in small]
    if any(not p.startswith(strLarge + os.sep) for p in extra):
        Fail(strStep, f"the list shows files that are no sources: {extra}")
    item = reader.MenuItem(strStep, ["View", "Show Sources Without Match"])
    if not reader.States(item).contains(reader.pyatspi.STATE_CHECKED):
        Fail(strStep, "the menu item is not checked while the list shows")

    strStep = Step("stop: File > Exit")
    reader.Choose(strStep, ["File", "Exit"])
    try:
        app.wait(timeout=min(10, max(1, Remaining())))
    except subprocess.TimeoutExpired:
        Fail(strStep, "the window did not close")
    print(f"stop: passed: stopped at {strProgress!r}; {len(listed)} files without a match read "
          f"back")


def main(argv):
    if len(argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    strTovfinder, strTovfind = argv[1], argv[2]
    journeys = argv[3:] or ["delete", "stop"]
    processes = None
    strTemp = tempfile.mkdtemp(prefix="tov-e2e-")
    bKeep = False
    done = threading.Event()

    def Watchdog():
        if not done.wait(WATCHDOG_SECONDS):
            print(f"FAIL: the test did not end within {WATCHDOG_SECONDS} s; ending what it "
                  "started", file=sys.stderr, flush=True)
            if processes is not None:
                processes.EndAll()
            os._exit(1)
    threading.Thread(target=Watchdog, daemon=True).start()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("FAIL: ended by SIGTERM"))
    try:
        CheckTools()
        processes = CProcesses()
        desktop = CDesktop(processes, strTemp)
        for strJourney in journeys:
            if strJourney == "delete":
                JourneyDelete(processes, desktop, strTovfinder, strTovfind, strTemp)
            elif strJourney == "stop":
                JourneyStop(processes, desktop, strTovfinder, strTemp)
            else:
                raise StepFailed(f"no journey named {strJourney!r}")
            # Each journey's window is gone before the next starts.
            processes.Reap()
        print(f"PASS: {', '.join(journeys)} in {DEADLINE_SECONDS - Remaining():.1f} s")
        return 0
    except StepFailed as error:
        print(f"FAIL: {error}", file=sys.stderr)
        bKeep = os.environ.get("TOV_E2E_KEEP") == "1"
        for strLog in ("delete/tovfinder.log", "stop/tovfinder.log", "at-spi.log"):
            strPath = os.path.join(strTemp, strLog)
            if os.path.exists(strPath) and os.path.getsize(strPath) > 0:
                with open(strPath, "rb") as f:
                    print(f"--- {strLog}:\n" + f.read()[-2000:].decode(errors="replace"),
                          file=sys.stderr)
        return 1
    except Exception:  # pylint: disable=broad-except
        import traceback
        print(f"FAIL: {g_strStep}: the step broke off:\n{traceback.format_exc()}",
              file=sys.stderr)
        return 1
    finally:
        if processes is not None:
            processes.EndAll()
        done.set()
        if bKeep:
            print(f"kept {strTemp}", file=sys.stderr)
        else:
            shutil.rmtree(strTemp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
