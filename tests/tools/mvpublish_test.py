#!/usr/bin/env python3
"""The publishing kit (tools/mvpublish) as an operator runs it: what it writes where the machines
ask, signed so that they verify it, and each publication it refuses because machines would refuse
it, or because it would publish or remove what it must not. Needs python3 and openssl only."""

import base64
import datetime
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

KIT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "mvpublish")
SERVER = "update.example.com"
URL_ROOT = "https://update.example.com/rel"
TIME_FORMAT = "%Y-%m-%dT%H:%M:%SZ"


def openssl(*args):
    return subprocess.run(["openssl", *args], check=True, capture_output=True).stdout


def utc_now():
    return datetime.datetime.now(datetime.timezone.utc)


def envelope_and_signature(answer):
    start = answer.index(b"<MVHostVersion>")
    end = answer.index(b"</MVHostVersion>") + len(b"</MVHostVersion>")
    signature = re.search(rb"<MVSignature>(.*?)</MVSignature>", answer[end:], re.S).group(1)
    return answer[start:end], base64.b64decode(signature)


def tags_of(answer):
    envelope, _signature = envelope_and_signature(answer)
    return re.findall(r"^  <(\w+)>(.*)</\1>$", envelope.decode("utf-8"), re.M)


class Kit(unittest.TestCase):
    """Keys made once for every case: two the machines may hold, and ones they cannot use."""

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="mvpublish-test-")
        cls.home = os.path.join(cls.root, "home")
        cls.work = os.path.join(cls.root, "work", "here")
        os.makedirs(cls.home)
        os.makedirs(cls.work)
        cls.keys = {}
        for name in ("a", "b"):
            folder = os.path.join(cls.root, "keys", "key-" + name)
            line = subprocess.run(
                [KIT, "keygen", folder], check=True, capture_output=True, text=True
            ).stdout
            cls.keys[name] = (
                os.path.join(folder, "update-key.pem"),
                os.path.join(folder, "update-key.pub.pem"),
                line.strip().split("=", 1)[1],
            )
        others = os.path.join(cls.root, "other-keys")
        os.makedirs(others)
        cls.odd_keys = {}
        for name, options in (
            ("rsa", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"]),
            ("p384", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-384"]),
            (
                "explicit",
                ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"]
                + ["-pkeyopt", "ec_param_enc:explicit"],
            ),
        ):
            path = os.path.join(others, name + ".pem")
            openssl("genpkey", *options, "-out", path)
            os.chmod(path, 0o600)
            cls.odd_keys[name] = path
        # Keys the machines could hold beside ours, to fill their list.
        cls.stranger_keys = []
        for n in range(8):
            path = os.path.join(others, "stranger-%d.pem" % n)
            openssl(
                "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", path
            )
            der = openssl("pkey", "-in", path, "-pubout", "-outform", "DER")
            cls.stranger_keys.append(base64.b64encode(der).decode("ascii"))
        cls.inputs = os.path.join(cls.root, "in")
        os.makedirs(cls.inputs)
        cls.agent = cls.write_input("mvagtx.exe", b"MZ agent 2.0\0" * 50)
        cls.data = cls.write_input("data.bin", bytes(range(256)) * 40)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    @classmethod
    def write_input(cls, name, data, folder=None):
        path = os.path.join(folder or cls.inputs, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)
        return path

    def setUp(self):
        self.case = tempfile.mkdtemp(dir=self.root, prefix="case-")

    def kit(self, *args, cwd=None, env=None):
        environment = dict(os.environ, HOME=self.home)
        environment.pop("MVPUBLISH_KEY", None)
        environment.update(env or {})
        return subprocess.run(
            [KIT, *args], capture_output=True, text=True, cwd=cwd or self.work, env=environment
        )

    def build(self, out, *extra, server=SERVER, key="a", files=None, url_root=URL_ROOT, **kw):
        key_args = (
            ["--key", self.keys[key][0]] if key in self.keys else ["--key", key] if key else []
        )
        files = files or [
            ["MV\\bin", "%s=agent/2.0/mvagtx.exe" % self.agent],
            ["MV\\bin\\data", "%s=data/data.bin" % self.data],
        ]
        file_args = [a for group in files for a in ["--files", *group]]
        return self.kit(
            "build",
            "--out",
            out,
            "--server",
            server,
            "--url-root",
            url_root,
            "--version",
            "2.0",
            "--lid",
            "9",
            *key_args,
            *extra,
            *file_args,
            **kw,
        )

    def published(self, result):
        self.assertEqual(result.returncode, 0, result.stderr)

    def refused(self, result, fragment, *untouched):
        """Refused with fragment in the message, nothing written at the paths given."""
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(fragment, result.stderr)
        self.assertNotIn("PRIVATE", result.stdout + result.stderr)
        for path in untouched:
            self.assertFalse(os.path.exists(path), path)

    def answer(self, site, relative="update/smt.php"):
        with open(os.path.join(site, relative), "rb") as f:
            return f.read()

    def assert_signed(self, answer, key="a"):
        envelope, signature = envelope_and_signature(answer)
        folder = tempfile.mkdtemp(dir=self.case)
        for name, data in (("envelope", envelope), ("sig.der", signature)):
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
        result = subprocess.run(
            ["openssl", "dgst", "-sha256", "-verify", self.keys[key][1]]
            + ["-signature", os.path.join(folder, "sig.der"), os.path.join(folder, "envelope")],
            capture_output=True,
            text=True,
        )
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertIn("Verified OK", result.stdout)

    def site_files(self, site):
        return sorted(
            os.path.relpath(os.path.join(folder, name), site)
            for folder, _dirs, names in os.walk(site)
            for name in names
        )


class AnswerTest(Kit):
    def test_expiry_values(self):
        now = utc_now()
        later = (now + datetime.timedelta(days=399)).strftime(TIME_FORMAT)
        rows = [
            (["--expires-days", "0"], "--expires-days", None),
            (["--expires-days", "-1"], "--expires-days", None),
            (["--expires-days", "nan"], "--expires-days", None),
            (["--expires-days", "inf"], "--expires-days", None),
            (["--expires-days", "90.5"], "--expires-days", None),
            (["--expires-days", "90"], None, datetime.timedelta(days=90)),
            (["--expires-days", "0.5"], None, datetime.timedelta(hours=12)),
            (["--expires", "2001-01-01T00:00:00Z"], "has passed", None),
            (["--expires", later], None, later),
            (
                ["--expires", (now + datetime.timedelta(days=401)).strftime(TIME_FORMAT)],
                "400 days",
                None,
            ),
            (["--expires", "2030-1-01T00:00:00Z"], "YYYY-MM-DDTHH:MM:SSZ", None),
            (["--expires", "2030-02-30T00:00:00Z"], "YYYY-MM-DDTHH:MM:SSZ", None),
            (["--expires", "2030-01-01 00:00:00"], "YYYY-MM-DDTHH:MM:SSZ", None),
        ]
        for args, refusal, expected in rows:
            with self.subTest(args=args):
                out = os.path.join(self.case, "site-%s" % "-".join(args).replace(":", ""))
                result = self.build(out, *args)
                if refusal:
                    self.refused(result, refusal, out)
                    continue
                self.published(result)
                expires = dict(tags_of(self.answer(out)))["MVExpires"]
                if isinstance(expected, str):
                    self.assertEqual(expires, expected)
                else:
                    when = datetime.datetime.strptime(expires, TIME_FORMAT).replace(
                        tzinfo=datetime.timezone.utc
                    )
                    self.assertLess(abs((when - (now + expected)).total_seconds()), 60)

    def test_server_names(self):
        rows = [
            ("update.example.com", "update.example.com/update", "update/"),
            ("update.example.com:8443", "update.example.com:8443/update", "update/"),
            ("example.com/stable", "example.com/stable", "stable/"),
            ("UPDATE.example.com/Orvik", "UPDATE.example.com/UPDATE", "UPDATE/"),
            ("https://example.com:8443/a/b", "example.com:8443/a/b", "a/b/"),
            ("http://example.com/orVIK", "example.com/example", "example/"),
            ("localhost", "localhost", ""),
            ("localhost:8443/x", "localhost:8443/x", "x/"),
            ("up_date.example.com", None, "host name"),
            ("", None, "host name"),
            (".example.com", None, "host name"),
            ("update..example.com", None, "host name"),
            ("HTTPS://example.com", None, "host name"),
            ("example.com:99999", None, "host name"),
            ("example.com/", None, "folder"),
            ("example.com//x", None, "folder"),
            ("example.com/a/../b", None, "folder"),
            ("example.com/a b", None, "folder"),
            ("example.com/a?b", None, "folder"),
            ("u.example.com/" + "f" * 250, None, "characters"),
            ("a" * 120 + "." + "b" * 130, None, "becomes"),
            # A first label too long to be a folder is not appended.
            ("a" * 128 + ".example.com", "a" * 128 + ".example.com", ""),
            ("a" * 127 + ".c", None, "becomes"),
        ]
        for n, (server, expected, where) in enumerate(rows):
            with self.subTest(server=server[:40]):
                out = os.path.join(self.case, "site-%d" % n)
                result = self.build(out, server=server)
                if expected is None:
                    self.refused(result, where, out)
                    continue
                self.published(result)
                answers = [p for p in self.site_files(out) if p.endswith("smt.php")]
                self.assertEqual(answers, sorted([where + "hx30/smt.php", where + "smt.php"]))
                first, second = (self.answer(out, p) for p in answers)
                self.assertEqual(first, second)
                self.assertEqual(dict(tags_of(first))["MVServer"], expected)
                self.assert_signed(first)

    def test_value_rules(self):
        rows = [
            (["--ini-name", "con"], "--ini-name"),
            (["--ini-name", "CON.ini"], "--ini-name"),
            (["--ini-name", "nul .txt"], "--ini-name"),
            (["--ini-name", "com1"], "--ini-name"),
            (["--ini-name", "Lpt9.php"], "--ini-name"),
            (["--ini-name", "conout$"], "--ini-name"),
            (["--ini-name", "a/b.php"], "--ini-name"),
            (["--ini-name", "a\\b.php"], "--ini-name"),
            (["--ini-name", "x:y"], "--ini-name"),
            (["--ini-name", "name."], "--ini-name"),
            (["--ini-name", "name "], "--ini-name"),
            (["--ini-name", ".."], "--ini-name"),
            (["--ini-name", "a b.php"], "--ini-name"),
            (["--ini-name", "a#b.php"], "--ini-name"),
            (["--ini-name", "n" * 101], "--ini-name"),
            (["--ini-name", "n" * 100], None),
            (["--ini-name", "com10.php"], None),
            (["--ini-name", "console.php"], None),
            (["--version", "v" * 256], "--version"),
            (["--version", "v" * 255], None),
            (["--version", "1<2"], "--version"),
            (["--version", " 2.0"], "--version"),
            (["--description", "\U0001F600" * 128], "--description"),
            (["--description", "\U0001F600" * 127], None),
            (["--unpack-version", "\u00e9" * 128], "UTF-8"),
            (["--section", "a]b"], "--section"),
            (["--section", ""], "--section"),
            (["--section", " ZEInstall"], "--section"),
            (["--lid", "nine"], "--lid"),
            (["--support-delta", "1" * 32], "--support-delta"),
            (["--support-delta", "1" * 31], None),
        ]
        for n, (args, refusal) in enumerate(rows):
            with self.subTest(args=[a[:20] for a in args]):
                out = os.path.join(self.case, "site-%d" % n)
                result = self.build(out, *args)
                if refusal:
                    self.refused(result, refusal, out)
                else:
                    self.published(result)
                    self.assert_signed(self.answer(out))

    def test_url_roots(self):
        rows = [
            ("http://update.example.com/rel", "--url-root"),
            ("HTTPS://update.example.com/rel", "--url-root"),
            ("https://update.example.com/rel?x=1", "--url-root"),
            ("https://update.example.com/a//b", "--url-root"),
            ("https://update.example.com/a/../b", "--url-root"),
            ("https:///rel", "--url-root"),
            ("https://update.example.com/" + "r" * 240, "DlkUrlRoot"),
            ("https://update.example.com/", None),
            ("https://update.example.com/a/b/", None),
        ]
        for n, (url_root, refusal) in enumerate(rows):
            with self.subTest(url_root=url_root[:40]):
                out = os.path.join(self.case, "site-%d" % n)
                result = self.build(out, url_root=url_root)
                if refusal:
                    self.refused(result, refusal, out)
                    continue
                self.published(result)
                tags = dict(tags_of(self.answer(out)))
                self.assertEqual(tags["DlkUrlRoot"], url_root.rstrip("/"))
                folder = url_root[len("https://update.example.com/") :]
                self.assertIn(os.path.join(folder, "dlk.php"), self.site_files(out))

    def test_file_rules(self):
        other = os.path.join(self.case, "other")
        twin = self.write_input("mvagtx.exe", b"another agent", other)
        device = self.write_input("aux.txt", b"x", other)
        # The mark across the kit's 1 MiB reads.
        secret = self.write_input(
            "notes.txt", b"x" * ((1 << 20) - 16) + b"-----BEGIN PRIVATE KEY-----\n", other
        )
        linked = os.path.join(other, "linked.bin")
        os.link(self.keys["a"][0], linked)
        rows = [
            ([["MV", self.agent + "=a.exe", self.data + "=a.exe"]], "served from a.exe"),
            ([["MV", self.agent + "=x/a.exe"], ["mv", twin + "=x/b.exe"]], "land at"),
            ([["MV", self.agent, twin + "=other/mvagtx.exe"]], "land at"),
            ([["MV", self.agent + "=dlk.php"]], "two files would lie at /rel/dlk.php"),
            ([["MV", self.agent + "=dlk.php/a.exe"]], "also the folder"),
            ([["MV", self.agent + "=../a.exe"]], "no path below"),
            ([["MV", self.agent + "=a//b.exe"]], "no path below"),
            ([["MV", self.agent + "=a b.exe"]], "no path below"),
            ([["MV", self.agent + "=a?.exe"]], "no path below"),
            ([["MV", device]], "device"),
            ([["C:\\MV", self.agent]], "target folder"),
            ([["..\\MV", self.agent]], "target folder"),
            ([["\\MV", self.agent]], "target folder"),
            ([["MV", secret]], "holds a private key"),
            ([["MV", self.keys["a"][0]]], "is the signing key"),
            ([["MV", linked]], "is the signing key"),
            ([["MV\\bin", self.agent, self.data]], None),
        ]
        for n, (files, refusal) in enumerate(rows):
            with self.subTest(files=files):
                out = os.path.join(self.case, "site-%d" % n)
                result = self.build(out, files=files)
                if refusal:
                    self.refused(result, refusal, out)
                else:
                    self.published(result)
                    self.assertEqual(
                        self.site_files(out),
                        sorted(
                            [
                                "rel/dlk.php",
                                "rel/data.bin",
                                "rel/mvagtx.exe",
                                "update/hx30/smt.php",
                                "update/smt.php",
                            ]
                        ),
                    )

    def test_ini_and_digest(self):
        out = os.path.join(self.case, "site")
        self.published(self.build(out))
        with open(os.path.join(out, "rel", "dlk.php"), "rb") as f:
            ini = f.read()
        tags = dict(tags_of(self.answer(out)))
        self.assertEqual(tags["DlkIniSha256"], hashlib.sha256(ini).hexdigest())
        lines = ini.decode("utf-8").split("\r\n")
        self.assertEqual(lines[1], "[ZEInstall]")
        for line, path, remote, target in (
            (lines[2], self.agent, "agent/2.0/mvagtx.exe", "MV\\bin"),
            (lines[3], self.data, "data/data.bin", "MV\\bin\\data"),
        ):
            with open(path, "rb") as f:
                data = f.read()
            name = os.path.basename(path)
            digest = hashlib.sha256(data).hexdigest()
            self.assertEqual(
                line, "file=%s|%s|%d|%s|%s" % (name, remote, len(data), digest, target)
            )
            with open(os.path.join(out, "rel", *remote.split("/")), "rb") as f:
                self.assertEqual(f.read(), data)


class GuardTest(Kit):
    def test_out_guards(self):
        keys_parent = os.path.dirname(os.path.dirname(self.keys["a"][0]))
        stranger = os.path.join(self.case, "project")
        self.write_input("README", b"not a site", stranger)
        rows = [
            (".", self.work, "current folder"),
            (self.work, self.work, "current folder"),
            (os.path.dirname(self.work), self.work, "current folder"),
            (os.path.join(self.work, "sub", ".."), self.work, "current folder"),
            ("~", self.home, "home folder"),
            (self.home, self.home, "home folder"),
            ("/", None, "home folder"),
            ("/root", None, "home folder"),
            ("/home/someone", None, "home folder"),
            ("/home", None, "home folder"),
            (os.path.dirname(self.keys["a"][0]), os.path.dirname(self.keys["a"][0]), "key's"),
            (keys_parent, keys_parent, "key's"),
            (self.inputs, self.inputs, "folder of"),
            (stranger, stranger, "no site mvpublish wrote"),
        ]
        for out, watched, refusal in rows:
            with self.subTest(out=out):
                before = self.site_files(watched) if watched else None
                self.refused(self.build(out), refusal)
                if watched:
                    self.assertEqual(self.site_files(watched), before)
                    self.assertEqual(
                        [n for n in os.listdir(os.path.dirname(watched)) if ".partial-" in n], []
                    )

    def test_keys(self):
        loose = os.path.join(self.case, "loose", "update-key.pem")
        os.makedirs(os.path.dirname(loose))
        shutil.copyfile(self.keys["a"][0], loose)
        public = os.path.join(self.case, "loose", "update-key.pub.pem")
        shutil.copyfile(self.keys["a"][1], public)
        os.chmod(public, 0o600)
        a, b = self.keys["a"][2], self.keys["b"][2]
        rows = [
            (dict(key=self.odd_keys["rsa"]), "P-256"),
            (dict(key=self.odd_keys["p384"]), "P-256"),
            (dict(key=self.odd_keys["explicit"]), "P-256"),
            (dict(key=public), "no private key"),
            (dict(key=loose, mode=0o644), "chmod 600"),
            (dict(key=loose, mode=0o640), "chmod 600"),
            (dict(key=loose, mode=0o604), "chmod 600"),
            (dict(key=loose, mode=0o400), None),
            (dict(key=None), "MVPUBLISH_KEY"),
            (dict(key=None, env={"MVPUBLISH_KEY": self.keys["a"][0]}), None),
            (dict(expect=a), None),
            (dict(expect=" %s ; %s " % (b, a)), None),
            (dict(expect="junk;%s;" % a), None),
            (dict(expect=";".join(self.stranger_keys[:7] + [a])), None),
            (dict(expect=";".join(self.stranger_keys + [a])), "do not trust"),
            (dict(expect=b), "do not trust"),
            (dict(expect=a[:-4]), "no usable key"),
            (dict(expect="junk"), "no usable key"),
            (dict(expect=";".join([" " * 2000, a])), "2047"),
        ]
        for n, (row, refusal) in enumerate(rows):
            with self.subTest(row={k: str(v)[:30] for k, v in row.items()}):
                out = os.path.join(self.case, "site-%d" % n)
                if "mode" in row:
                    os.chmod(loose, row["mode"])
                extra = ["--expect-key", row["expect"]] if "expect" in row else []
                result = self.build(out, *extra, key=row.get("key", "a"), env=row.get("env"))
                if refusal:
                    self.refused(result, refusal, out)
                else:
                    self.published(result)
                    self.assert_signed(self.answer(out))


class SerialTest(Kit):
    def serial(self, out):
        return int(dict(tags_of(self.answer(out)))["MVSerial"])

    def test_serial_order(self):
        out = os.path.join(self.case, "site")
        started = int(time.time())
        self.published(self.build(out))
        first = self.serial(out)
        self.assertTrue(started <= first <= int(time.time()), first)
        rows = [
            ([], lambda last: last + 1),
            ([], lambda last: last + 1),
            (["--serial", "{last}"], "not above"),
            (["--serial", "{lower}"], "not above"),
            (["--serial", "{higher}"], lambda last: last + 1000),
            (["--serial", "0"], "2^63-1"),
            (["--serial", "-5"], "2^63-1"),
            (["--serial", "+9999999999"], "2^63-1"),
            (["--serial", "0x7fffffffffff"], "2^63-1"),
            (["--serial", str(1 << 63)], "2^63-1"),
            (["--serial", str((1 << 63) - 1)], lambda last: (1 << 63) - 1),
            ([], "highest"),
        ]
        last = first
        for args, expected in rows:
            args = [a.format(last=last, lower=last - 1, higher=last + 1000) for a in args]
            with self.subTest(args=args):
                before = self.answer(out)
                result = self.build(out, *args)
                if isinstance(expected, str):
                    self.refused(result, expected)
                    self.assertEqual(self.answer(out), before)
                    continue
                self.published(result)
                self.assertEqual(self.serial(out), expected(last))
                last = self.serial(out)

    def test_site_before_serials(self):
        """A site an earlier kit wrote (its answer where the first label points, no serial) is
        replaced and counted from the clock."""
        out = os.path.join(self.case, "site")
        self.published(self.build(out))
        answer = self.answer(out)
        old = re.sub(rb"\s*<MVSerial>.*?</MVSerial>", b"", answer)
        shutil.rmtree(os.path.join(out, "update", "hx30"))
        with open(os.path.join(out, "update", "smt.php"), "wb") as f:
            f.write(old)
        started = int(time.time())
        self.published(self.build(out))
        self.assertGreaterEqual(self.serial(out), started)

    def test_swap(self):
        out = os.path.join(self.case, "site")
        self.published(self.build(out, "--ini-name", "first.php"))
        old_inode = os.stat(out).st_ino
        files = [["MV\\bin", "%s=agent/3.0/mvagtx.exe" % self.agent]]
        self.published(self.build(out, files=files, server="update.example.com/stable"))
        self.assertNotEqual(os.stat(out).st_ino, old_inode)
        self.assertEqual(
            self.site_files(out),
            sorted(
                [
                    "rel/agent/3.0/mvagtx.exe",
                    "rel/dlk.php",
                    "stable/hx30/smt.php",
                    "stable/smt.php",
                ]
            ),
        )
        self.assertEqual(os.listdir(self.case), ["site"])
        # A refused publication leaves the site as it was.
        before = self.answer(out, "stable/smt.php")
        self.refused(self.build(out, "--expires-days", "91"), "--expires-days")
        self.assertEqual(self.answer(out, "stable/smt.php"), before)
        self.assertEqual(os.listdir(self.case), ["site"])


class RollbackTest(Kit):
    def rollback(self, out, old, *extra, key="a", env=None):
        return self.kit(
            "rollback", "--out", out, "--from", old, "--key", self.keys[key][0], *extra, env=env
        )

    def two_sites(self, old_serial, site_serial, old_key="a"):
        pair = tempfile.mkdtemp(dir=self.case)
        old, site = os.path.join(pair, "old"), os.path.join(pair, "site")
        self.published(self.build(old, "--serial", str(old_serial), key=old_key))
        agent = self.write_input("mvagtx.exe", b"MZ bad agent 2.1", os.path.join(self.case, "bad"))
        files = [["MV\\bin", "%s=agent/2.1/mvagtx.exe" % agent]]
        self.published(self.build(site, "--serial", str(site_serial), files=files))
        return old, site

    def test_rollback_serves_the_old_release(self):
        rows = [(100, 50), (50, 100), (70, 70)]
        for old_serial, site_serial in rows:
            with self.subTest(old=old_serial, site=site_serial):
                old, site = self.two_sites(old_serial, site_serial)
                old_files = {p: self.read(old, p) for p in self.site_files(old)}
                self.published(self.rollback(site, old, "--expires-days", "3"))
                self.assertEqual(sorted(old_files), self.site_files(site))
                answer = self.answer(site)
                self.assertEqual(answer, self.answer(site, "update/hx30/smt.php"))
                self.assert_signed(answer)
                for path, data in old_files.items():
                    if not path.endswith("smt.php"):
                        self.assertEqual(self.read(site, path), data, path)
                new, before = dict(tags_of(answer)), dict(tags_of(old_files["update/smt.php"]))
                self.assertEqual(int(new.pop("MVSerial")), max(old_serial, site_serial) + 1)
                self.assertNotEqual(new.pop("MVExpires"), before.pop("MVExpires"))
                before.pop("MVSerial")
                self.assertEqual(new, before)
                self.assertEqual(self.site_files(old), sorted(old_files))

    def read(self, site, relative):
        with open(os.path.join(site, relative), "rb") as f:
            return f.read()

    def test_rollback_refusals(self):
        def alter(relative, old_text, new_text):
            def change(old, _site):
                path = os.path.join(old, relative)
                with open(path, "rb") as f:
                    data = f.read()
                with open(path, "wb") as f:
                    f.write(data.replace(old_text, new_text, 1))

            return change

        def remove(relative):
            return lambda old, _site: os.remove(os.path.join(old, relative))

        rows = [
            ("equal to the site's", (50, 100), ["--serial", "100"], None, "not above"),
            ("equal to the old site's", (100, 50), ["--serial", "100"], None, "not above"),
            ("below the old site's", (100, 50), ["--serial", "60"], None, "not above"),
            (
                "answer changed",
                (50, 100),
                [],
                alter("update/smt.php", b"<LID>9", b"<LID>7"),
                "answers in",
            ),
            (
                "both answers changed",
                (50, 100),
                [],
                lambda old, site: [
                    alter(p, b"<LID>9", b"<LID>7")(old, site)
                    for p in ("update/smt.php", "update/hx30/smt.php")
                ],
                "signed by neither",
            ),
            (
                "INI changed",
                (50, 100),
                [],
                alter("rel/dlk.php", b"[ZEInstall]", b"[ZEInstall]\r\n;"),
                "not the one its answer names",
            ),
            (
                "file changed",
                (50, 100),
                [],
                alter("rel/data/data.bin", b"\x00", b"\x01"),
                "its INI lists",
            ),
            ("file gone", (50, 100), [], remove("rel/data/data.bin"), "does not hold"),
            ("from inside the site", (50, 100), [], "inside", "inside --out"),
            ("expiry", (50, 100), ["--expires-days", "91"], None, "--expires-days"),
            ("not trusted", (50, 100), ["--expect-key", "{b}"], None, "do not trust"),
        ]
        for what, serials, extra, change, refusal in rows:
            with self.subTest(what):
                old, site = self.two_sites(*serials)
                if change == "inside":
                    inner = os.path.join(site, "old")
                    shutil.move(old, inner)
                    old = inner
                elif change:
                    change(old, site)
                before = self.site_files(site)
                extra = [a.format(b=self.keys["b"][2]) for a in extra]
                self.refused(self.rollback(site, old, *extra), refusal)
                self.assertEqual(self.site_files(site), before)

    def test_rollback_keys(self):
        old, site = self.two_sites(40, 50, old_key="b")
        both = "%s;%s" % (self.keys["a"][2], self.keys["b"][2])
        self.refused(self.rollback(site, old), "signed by neither")
        self.published(self.rollback(site, old, "--expect-key", both))
        self.assert_signed(self.answer(site), "a")
        self.assertEqual(int(dict(tags_of(self.answer(site)))["MVSerial"]), 51)
        # A site rolled back onto itself: served again, a serial higher.
        self.published(self.rollback(site, site))
        self.assertEqual(int(dict(tags_of(self.answer(site)))["MVSerial"]), 52)


class RolloutTest(Kit):
    """Releases offered to a share of the machines: the share as the machines read it, widened
    or halted by signing the site's answer anew, and dropped by a rollback."""

    def rollout(self, site, percent, *extra, key="a"):
        return self.kit(
            "rollout", "--out", site, "--percent", percent, "--key", self.keys[key][0], *extra
        )

    def test_build_writes_the_share_as_the_machines_read_it(self):
        rows = [
            ("12.5", "12.5"),
            ("12.50", "12.5"),
            ("0", "0"),
            ("100", "100"),
            ("100.00", "100"),
            ("47.11", "47.11"),
            ("0.01", "0.01"),
            ("12.505", None),
            ("-1", None),
            ("101", None),
            ("100.01", None),
            ("1e2", None),
            ("12.", None),
            ("", None),
            (" 5", None),
            ("5%", None),
        ]
        for given, written in rows:
            with self.subTest(given):
                site = os.path.join(tempfile.mkdtemp(dir=self.case), "site")
                result = self.build(site, "--rollout", given)
                if written is None:
                    self.refused(result, "no share the machines read", site)
                    continue
                self.published(result)
                self.assertEqual(dict(tags_of(self.answer(site)))["MVRollout"], written)
                self.assert_signed(self.answer(site))
        site = os.path.join(self.case, "untagged")
        self.published(self.build(site))
        self.assertNotIn("MVRollout", dict(tags_of(self.answer(site))))

    def test_rollout_signs_the_answer_anew_and_keeps_the_files(self):
        site = os.path.join(self.case, "site")
        self.published(self.build(site, "--rollout", "10", "--serial", "500"))
        kept = {p: self.read(site, p) for p in self.site_files(site) if "smt.php" not in p}
        before = dict(tags_of(self.answer(site)))
        for step, (percent, written) in enumerate((("50", "50"), ("100", "100"), ("0", "0"))):
            with self.subTest(percent):
                result = self.rollout(site, percent)
                self.published(result)
                self.assertIn("to %s %% of the machines" % written, result.stdout)
                answer = self.answer(site)
                self.assertEqual(answer, self.answer(site, "update/hx30/smt.php"))
                self.assert_signed(answer)
                tags = dict(tags_of(answer))
                self.assertEqual(tags.pop("MVRollout"), written)
                self.assertEqual(int(tags.pop("MVSerial")), 501 + step)
                tags.pop("MVExpires")
                self.assertEqual(
                    tags,
                    {
                        n: v
                        for n, v in before.items()
                        if n not in ("MVRollout", "MVSerial", "MVExpires")
                    },
                )
                for path, data in kept.items():
                    self.assertEqual(self.read(site, path), data, path)

    def test_rollout_refusals(self):
        def change_answer(site):
            for relative in ("update/smt.php", "update/hx30/smt.php"):
                path = os.path.join(site, relative)
                with open(path, "rb") as f:
                    data = f.read()
                with open(path, "wb") as f:
                    f.write(data.replace(b"<MVRollout>10<", b"<MVRollout>90<", 1))

        rows = [
            ("no share", ["12.505"], None, "no share the machines read"),
            ("above all", ["101"], None, "no share the machines read"),
            ("serial not above", ["50", "--serial", "500"], None, "not above"),
            ("answer changed after signing", ["50"], change_answer, "signed by neither"),
            ("not trusted", ["50", "--expect-key", "{b}"], None, "do not trust"),
            ("signed by another key", ["50"], "b", "signed by neither"),
        ]
        for what, args, change, refusal in rows:
            with self.subTest(what):
                site = os.path.join(tempfile.mkdtemp(dir=self.case), "site")
                self.published(self.build(site, "--rollout", "10", "--serial", "500"))
                key = "a"
                if change == "b":
                    key = "b"
                elif change:
                    change(site)
                files = {p: self.read(site, p) for p in self.site_files(site)}
                args = [a.format(b=self.keys["b"][2]) for a in args]
                self.refused(self.rollout(site, *args, key=key), refusal)
                self.assertEqual({p: self.read(site, p) for p in self.site_files(site)}, files)
        self.refused(self.rollout(os.path.join(self.case, "none"), "50"), "no version answer")

    def test_a_rollback_goes_to_every_machine_unless_a_share_is_given(self):
        rows = [([], None), (["--rollout", "25"], "25")]
        for extra, written in rows:
            with self.subTest(extra):
                pair = tempfile.mkdtemp(dir=self.case)
                old, site = os.path.join(pair, "old"), os.path.join(pair, "site")
                self.published(self.build(old, "--rollout", "10", "--serial", "40"))
                self.published(self.build(site, "--serial", "50"))
                self.published(
                    self.kit(
                        "rollback", "--out", site, "--from", old, "--key", self.keys["a"][0], *extra
                    )
                )
                self.assertEqual(dict(tags_of(self.answer(site))).get("MVRollout"), written)

    def test_show_prints_the_share(self):
        site = os.path.join(self.case, "site")
        self.published(self.build(site, "--rollout", "12.50"))
        result = self.kit("show", site)
        self.assertIn("rollout: 12.5 %\n", result.stdout)
        for relative in ("update/smt.php", "update/hx30/smt.php"):
            path = os.path.join(site, relative)
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(data.replace(b"<MVRollout>12.5<", b"<MVRollout>12,5<"))
        result = self.kit("show", site)
        self.assertIn("rollout: '12,5' unreadable (machines refuse the answer)\n", result.stdout)

    def read(self, site, relative):
        with open(os.path.join(site, relative), "rb") as f:
            return f.read()


class ShowTest(Kit):
    def show(self, site):
        result = self.kit("show", site)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = [line.split(": ", 1) for line in result.stdout.splitlines()]
        values = {}
        for name, value in lines:
            values.setdefault(name, []).append(value)
        return values

    def test_show(self):
        site = os.path.join(self.case, "site")

        def publish():
            shutil.rmtree(site, ignore_errors=True)
            self.published(self.build(site, "--serial", "77", "--expires-days", "2"))
            return dict(tags_of(self.answer(site)))

        def line(path, remote, target):
            with open(path, "rb") as f:
                data = f.read()
            digest = hashlib.sha256(data).hexdigest()
            return "/rel/%s %d %s %s ok" % (remote, len(data), digest, target)

        tags = publish()
        rows = [
            (
                "as published",
                None,
                {
                    "site": [os.path.realpath(site)],
                    "serial": ["77"],
                    "server": ["update.example.com/update"],
                    "expires": [tags["MVExpires"]],
                    "expired": ["no"],
                    "signature": ["present"],
                    "rollout": ["100 % (no share given)"],
                    "ini": ["/rel/dlk.php"],
                    "ini-sha256": [tags["DlkIniSha256"]],
                    "ini-file": ["matches"],
                    "answer": ["/update/hx30/smt.php", "/update/smt.php"],
                    "file": [
                        line(self.agent, "agent/2.0/mvagtx.exe", "MV\\bin"),
                        line(self.data, "data/data.bin", "MV\\bin\\data"),
                    ],
                },
            ),
            (
                "INI changed",
                ("rel/dlk.php", b"[ZEInstall]", b"[ZEInstall] "),
                {"ini-file": ["differs"]},
            ),
            ("file changed", ("rel/data/data.bin", b"\x00", b"\x01"), {"file": [None, "differs"]}),
            (
                "unsigned",
                ("update/smt.php", b"<MVSignature>", b"<MVSignatur>"),
                {"signature": ["missing"], "answer": [None, None]},
            ),
            ("file gone", ("rel/agent/2.0/mvagtx.exe", None, None), {"file": ["missing", None]}),
            ("INI gone", ("rel/dlk.php", None, None), {"ini-file": ["missing"], "file": []}),
        ]
        for what, change, expected in rows:
            with self.subTest(what):
                if change:
                    relative, old, new = change
                    path = os.path.join(site, relative)
                    if old is None:
                        os.remove(path)
                    else:
                        with open(path, "rb") as f:
                            data = f.read()
                        with open(path, "wb") as f:
                            f.write(data.replace(old, new, 1))
                shown = self.show(site)
                for name, values in expected.items():
                    got = shown.get(name, [])
                    self.assertEqual(len(got), len(values), (name, got))
                    for want, value in zip(values, got):
                        if want is not None:
                            self.assertTrue(
                                value == want or value.endswith(" " + want), (want, value)
                            )
                if change:
                    publish()

    def test_show_of_no_site(self):
        empty = os.path.join(self.case, "empty")
        os.makedirs(empty)
        result = self.kit("show", empty)
        self.assertEqual(result.returncode, 1)
        self.assertIn("no version answer", result.stderr)


if __name__ == "__main__":
    unittest.main()
