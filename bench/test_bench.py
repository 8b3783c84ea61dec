#!/usr/bin/env python3
"""Checks of the benchmark tools themselves: the reference search on a small tree made by hand,
the tsv reader, and the generator's promises (same seed, same bytes; every kind of file there).
Run: python3 bench/test_bench.py"""

import hashlib
import os
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # keeps __pycache__ out of the work tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import benchlib as b  # noqa: E402

GENERATE = os.path.join(b.BENCH, "generate")


def write(root, rel, data):
    path = os.path.join(root, rel)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path


class ReferenceOnHandMadeTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        top = cls.tmp.name
        src, tgt = os.path.join(top, "SRC"), os.path.join(top, "TGT")
        w = write
        cls.p = {
            "a": w(src, "a.txt", b"hello"),
            "empty": w(src, "deep/er/empty.txt", b""),
            "tail": w(src, "tail.dat", b"xyz"),
            "report": w(src, "Report.TXT", b"same"),
            "lone": w(src, "lone", b"only here"),
            "twin": w(src, "twin.bin", b"twin"),
            "twin2": w(src, "sub/twin.bin", b"twin"),  # a copy within the source only
            "copy": w(tgt, "x/a.txt", b"hello"),
            "renamed": w(tgt, "renamed.md", b"hello"),
            "empty1": w(tgt, "e1", b""),
            "empty2": w(tgt, "y/z/e2.log", b""),
            "tail2": w(tgt, "tail.dat", b"xy!"),  # same name and size, other last byte
            "report2": w(tgt, "report.doc", b"same"),
            "tab": w(tgt, "tab\tand\nline\\.txt", b"only there"),
        }
        os.symlink(cls.p["a"], os.path.join(src, "link-to-a.txt"))  # a walk passes links over
        os.mkfifo(os.path.join(tgt, "fifo"))
        cls.src = b.list_files([src])
        cls.tgt = b.list_files([tgt])
        everyone = cls.src + cls.tgt
        cls.table = b.digests([e for e in everyone if e.size])
        cls.key = staticmethod(b.content_key(cls.table))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def pairs(self, *names):
        return {(self.p[s], self.p[t]) for s, t in names}

    def test_walk_takes_regular_files_only(self):
        names = sorted(e.name for e in self.src + self.tgt)
        self.assertNotIn("link-to-a.txt", names)
        self.assertNotIn("fifo", names)
        self.assertEqual(len(names), len(self.p))

    def test_content_pairs_cross_the_sets_only(self):
        got = b.cross_pairs(self.src, self.tgt, self.key)
        want = self.pairs(
            ("a", "copy"),
            ("a", "renamed"),
            ("empty", "empty1"),
            ("empty", "empty2"),
            ("report", "report2"),
        )
        self.assertEqual(got, want)

    def test_name_joins_content_by_base_name_without_case(self):
        def key(e):
            k = self.key(e)
            return None if k is None else (b.base_name(e.name), k)

        got = b.cross_pairs(self.src, self.tgt, key)
        self.assertEqual(got, self.pairs(("a", "copy"), ("report", "report2")))

    def test_same_set_on_both_sides_skips_only_the_file_itself(self):
        everyone = self.src + self.tgt
        got = b.cross_pairs(everyone, everyone, self.key, skip_self=True)
        hello = ["a", "copy", "renamed"]
        empties = ["empty", "empty1", "empty2"]
        same = ["report", "report2"]
        twins = ["twin", "twin2"]
        want = set()
        for group in (hello, empties, same, twins):
            want |= self.pairs(*[(x, y) for x in group for y in group if x != y])
        self.assertEqual(got, want)

    def test_files_to_read_are_those_with_a_size_partner_across(self):
        got = {e.path for e in b.with_size_partner(self.src, self.tgt)}
        # Sizes 5, 0, 3, 4 occur on both sides; "lone" (9) and "tab" (10) have no partner, and
        # the twins (4) have one through "same".
        want = {self.p[k] for k in self.p if k not in ("lone", "tab")}
        self.assertEqual(got, want)

    def test_base_name_cuts_at_the_last_dot(self):
        cases = [
            ("report.txt", "report"),
            ("archive.tar.gz", "archive.tar"),
            ("README", "readme"),
            (".profile", ".profile"),
            (".config.json", ".config"),
            ("notes.", "notes"),
            ("Report.TXT", "report"),
        ]
        for name, base in cases:
            with self.subTest(name=name):
                self.assertEqual(b.base_name(name), base)


class TsvReader(unittest.TestCase):
    def check(self, text, expected):
        with tempfile.NamedTemporaryFile("wb", suffix=".tsv", delete=False) as f:
            f.write(text)
        try:
            with open(os.devnull, "w") as quiet:
                stderr, sys.stderr = sys.stderr, quiet
                try:
                    return b.check_pairs("t", f.name, expected)
                finally:
                    sys.stderr = stderr
        finally:
            os.unlink(f.name)

    def test_escapes_are_undone(self):
        got, lines, bad = (None, None, None)
        with tempfile.NamedTemporaryFile("wb", suffix=".tsv", delete=False) as f:
            f.write(b"/s/tab\\there\t/t/line\\nbreak\\\\x\n/s/plain\t/t/back\\\\\\t\n")
        try:
            got, lines, bad = b.read_tsv_pairs(f.name)
        finally:
            os.unlink(f.name)
        self.assertEqual(
            got, {("/s/tab\there", "/t/line\nbreak\\x"), ("/s/plain", "/t/back\\\t")}
        )
        self.assertEqual((lines, bad), (2, []))

    def test_check_rejects_each_kind_of_disagreement(self):
        want = {("/a", "/b"), ("/a", "/c")}
        cases = [
            ("exact", b"/a\t/b\n/a\t/c\n", True),
            ("missing", b"/a\t/b\n", False),
            ("extra", b"/a\t/b\n/a\t/c\n/a\t/d\n", False),
            ("repeated", b"/a\t/b\n/a\t/c\n/a\t/b\n", False),
            ("malformed", b"/a\t/b\n/a\t/c\n/a /b\n", False),
        ]
        for label, text, ok in cases:
            with self.subTest(label):
                self.assertEqual(self.check(text, want), ok)


def tree_digest(top):
    """One digest over every path, size, modification time and content below top."""
    h = hashlib.sha256()
    for folder, dirs, files in os.walk(top):
        dirs.sort()
        for name in sorted(dirs + files):
            path = os.path.join(folder, name)
            st = os.lstat(path)
            h.update(os.path.relpath(path, top).encode("utf-8", "surrogateescape") + b"\0")
            h.update(b"%d %d\0" % (st.st_size, st.st_mtime_ns))
            if name in files:
                with open(path, "rb") as f:
                    h.update(hashlib.sha256(f.read()).digest())
    return h.hexdigest()


class Generator(unittest.TestCase):
    ARGS = ["--sources", "400", "--targets", "900", "--size", "40M", "--depth", "5"]

    def generate(self, out, *extra):
        subprocess.run(
            [sys.executable, GENERATE, out] + self.ARGS + list(extra),
            check=True,
            stderr=subprocess.DEVNULL,
        )

    def test_same_seed_same_bytes_other_seed_other_bytes(self):
        with tempfile.TemporaryDirectory() as one, tempfile.TemporaryDirectory() as two:
            self.generate(one, "--seed", "7")
            self.generate(two, "--seed", "7")
            first = [tree_digest(os.path.join(one, s)) for s in ("SRC", "TGT")]
            self.assertEqual(first, [tree_digest(os.path.join(two, s)) for s in ("SRC", "TGT")])
            self.generate(two, "--seed", "8", "--force")
            self.assertNotEqual(first[0], tree_digest(os.path.join(two, "SRC")))

    def test_refuses_to_overwrite_without_force(self):
        with tempfile.TemporaryDirectory() as out:
            self.generate(out)
            again = subprocess.run(
                [sys.executable, GENERATE, out] + self.ARGS, capture_output=True
            )
            self.assertNotEqual(again.returncode, 0)
            self.assertIn(b"--force", again.stderr)

    def test_every_kind_of_file_is_there(self):
        with tempfile.TemporaryDirectory() as out:
            self.generate(out, "--seed", "3")
            src = b.list_files([os.path.join(out, "SRC")])
            tgt = b.list_files([os.path.join(out, "TGT")])
            self.assertEqual((len(src), len(tgt)), (400, 900))
            total = sum(e.size for e in src + tgt)
            self.assertLess(abs(total - 40 * (1 << 20)), 40 * (1 << 20) // 100)

            depth = max(e.path.count("/") for e in src) - os.path.join(out, "SRC").count("/") - 1
            self.assertEqual(depth, 5)
            self.assertTrue(any(e.size == 0 for e in src) and any(e.size == 0 for e in tgt))

            table = b.digests(src + tgt)

            def sha(e):
                return table.get(e.path)

            pairs = b.cross_pairs(src, tgt, b.content_key(table))
            rel = {e.path: os.path.relpath(e.path, out).split("/", 1)[1] for e in src + tgt}
            name = {e.path: e.name for e in src + tgt}
            copies = [(s, t) for s, t in pairs if name[s] == name[t] and table.get(s)]
            renamed = [(s, t) for s, t in pairs if name[s] != name[t] and table.get(s)]
            self.assertTrue(copies and renamed)
            self.assertTrue(all(rel[s] != rel[t] for s, t in copies))
            self.assertTrue(any("\n" in name[s] for s, _ in copies))
            self.assertTrue(any("\t" in name[s] for s, _ in copies))

            src_by_name = {e.name: sha(e) for e in src}
            self.assertTrue(
                any(e.name in src_by_name and src_by_name[e.name] != sha(e) for e in tgt)
            )

            # Same-size pairs that differ in exactly one byte, at the start, middle or end.
            by_size = {}
            for e in src:
                by_size.setdefault(e.size, []).append(e)
            where = set()
            for t in tgt:
                for s in by_size.get(t.size, ()) if t.size >= 3 else ():
                    with open(s.path, "rb") as f1, open(t.path, "rb") as f2:
                        x, y = f1.read(), f2.read()
                    n = len(x)
                    for label, pos in (("start", 0), ("middle", n // 2), ("end", n - 1)):
                        if x[pos] != y[pos] and x[:pos] == y[:pos] and x[pos + 1:] == y[pos + 1:]:
                            where.add(label)
            self.assertEqual(where, {"start", "middle", "end"})

    def test_metadata_only_files_are_tiny(self):
        with tempfile.TemporaryDirectory() as out:
            subprocess.run(
                [sys.executable, GENERATE, out, "--sources", "300", "--targets", "700",
                 "--metadata-only"],
                check=True,
                stderr=subprocess.DEVNULL,
            )
            files = b.list_files([out])
            self.assertLessEqual(max(e.size for e in files), 4096)

    def test_size_suffixes(self):
        parse = b.generator_module().parse_size
        cases = [("1024", 1024), ("4K", 4096), ("1.5M", 1572864), ("2.8G", 3006477107),
                 ("3GiB", 3 << 30), ("10kb", 10240)]
        for text, value in cases:
            with self.subTest(text):
                self.assertEqual(parse(text), value)


if __name__ == "__main__":
    unittest.main()
