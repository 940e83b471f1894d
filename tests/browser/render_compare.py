#!/usr/bin/python3
"""Renders pages before and after `knappwerk-cli filter` in headless chromium and
fails on any page whose visible text or text boxes change.

Each original page is rendered where it lies (file://). Its compacted copy is
rendered from a mirror of the page's site (a tree of symbolic links to its files),
so relative style sheets and images resolve as for the original. A reader's view
is the body's innerText, the title, the values of form fields, the text of frames
and the box of every text node that holds more than whitespace and of every image
and control, rounded to whole pixels, in a 1024x768 viewport once the page and its
fonts have loaded.

Chromium is driven through its DevTools protocol over --remote-debugging-pipe:
JSON messages ended by a NUL byte, commands on fd 3, answers and events on fd 4.
Exit status: 0 all pages alike, 1 a page differs or a step failed, 77 skipped.

  ctest --test-dir build -L browser
  tests/browser/render_compare.py --cli build/cli/knappwerk-cli [--pass both] [PAGE...]
"""

import argparse
import concurrent.futures
import fcntl
import json
import os
import select
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

SKIPPED = 77
VIEWPORT = {"width": 1024, "height": 768, "deviceScaleFactor": 1, "mobile": False}
PAGE_TIMEOUT_SECONDS = 60

# Installed by tools/setup.sh; each entry is (folder, file name suffix).
CORPUS = [
    ("/usr/share/doc/postgresql-doc-15/html", ".html"),
    ("/usr/share/debian-reference", ".en.html"),
]

# What a reader sees. Whitespace-only text nodes have no glyphs of their own: if
# dropping one matters, the text or a neighbour's box shows it.
SNAPSHOT_SCRIPT = r"""
(async () => {
  await document.fonts.ready;
  await new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));
  const root = document.body || document.documentElement;
  const boxes = [];
  if (root) {
    const walker = document.createTreeWalker(root, NodeFilter.SHOW_TEXT);
    const range = document.createRange();
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!/[^ \t\n\f\r]/.test(node.data)) continue;
      range.selectNodeContents(node);
      const rects = [];
      for (const r of range.getClientRects()) {
        if (r.width === 0 && r.height === 0) continue;
        rects.push([Math.round(r.left + scrollX), Math.round(r.top + scrollY),
                    Math.round(r.right + scrollX), Math.round(r.bottom + scrollY)]);
      }
      if (rects.length === 0) continue;
      const text = node.data.replace(/[ \t\n\f\r]+/g, ' ').trim();
      boxes.push([text, rects]);
    }
  }
  // Images and controls have no text node, but a dropped blank beside them moves them.
  const replaced = [];
  const embedded = 'img, input, button, select, textarea, video, audio, canvas, iframe, ' +
                   'object, embed, svg, meter, progress';
  for (const element of document.querySelectorAll(embedded)) {
    const r = element.getBoundingClientRect();
    if (r.width === 0 && r.height === 0) continue;
    replaced.push([element.localName, [Math.round(r.left + scrollX), Math.round(r.top + scrollY),
                                       Math.round(r.right + scrollX), Math.round(r.bottom + scrollY)]]);
  }
  const fields = [...document.querySelectorAll('textarea, input')].map(e => e.value);
  const frames = [...document.querySelectorAll('iframe')].map(frame => {
    try { return frame.contentDocument.body.innerText; } catch (e) { return null; }
  });
  return JSON.stringify({
    title: document.title,
    text: document.body ? document.body.innerText : '',
    fields: fields,
    frames: frames,
    replaced: replaced,
    boxes: boxes,
  });
})()
"""


def MissingSandbox(chromium):
    """Why chromium cannot start its sandbox for this user, or None when it can:
    root runs it with --no-sandbox, others need user namespaces or the setuid
    helper of Debian's chromium-sandbox, which gains root only where setuid works."""
    if os.geteuid() == 0:
        return None
    if subprocess.run(["unshare", "-Ur", "true"], stderr=subprocess.DEVNULL).returncode == 0:
        return None
    folder = os.path.dirname(os.path.realpath(chromium))
    helpers = []
    for helper in (os.path.join(folder, "chrome-sandbox"), "/usr/lib/chromium/chrome-sandbox"):
        try:
            status = os.stat(helper)
        except OSError:
            continue
        if status.st_uid == 0 and status.st_mode & 0o4000:
            helpers.append(helper)
    if not helpers:
        return (
            "chromium has no sandbox for this user: user namespaces are switched off and "
            "no setuid-root chrome-sandbox was found (Debian's chromium-sandbox, which "
            "tools/setup.sh test installs)"
        )
    with open("/proc/self/status") as status:
        if any(line.split() == ["NoNewPrivs:", "1"] for line in status):
            return (
                "chromium has no sandbox for this user: user namespaces are switched off and "
                "this process may not gain privileges (no_new_privs), so the setuid "
                f"helper {helpers[0]} cannot work"
            )
    if all(os.statvfs(helper).f_flag & os.ST_NOSUID for helper in helpers):
        return (
            "chromium has no sandbox for this user: user namespaces are switched off and "
            f"the setuid helper {helpers[0]} lies on a file system mounted nosuid"
        )
    return None


class BrowserError(Exception):
    pass


class Browser:
    """One headless chromium with one tab, spoken to over the debugging pipe."""

    def __init__(self, executable):
        self.profile = tempfile.mkdtemp(prefix="knappwerk-chromium-")
        # The child's pipe ends are moved above fd 4 first, so that placing them on
        # fds 3 and 4 cannot overwrite one with the other.
        to_browser_read, self.to_browser = os.pipe()
        self.from_browser, from_browser_write = os.pipe()
        child_read = fcntl.fcntl(to_browser_read, fcntl.F_DUPFD_CLOEXEC, 5)
        child_write = fcntl.fcntl(from_browser_write, fcntl.F_DUPFD_CLOEXEC, 5)
        os.close(to_browser_read)
        os.close(from_browser_write)
        args = [
            executable,
            "--headless",
            "--disable-gpu",
            "--disable-quic",
            "--no-first-run",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--hide-scrollbars",
            "--user-data-dir=" + self.profile,
            "--remote-debugging-pipe",
            "about:blank",
        ]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")

        def AttachPipe():
            os.dup2(child_read, 3)
            os.dup2(child_write, 4)

        # Every other descriptor of ours is close-on-exec, so none leaks into the
        # browser although close_fds is off (it would close fds 3 and 4 as well).
        # What chromium says goes to a file, so that a failure can show it.
        self.log = tempfile.TemporaryFile(prefix="knappwerk-chromium-log-")
        self.process = subprocess.Popen(
            args,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=self.log,
            preexec_fn=AttachPipe,
            close_fds=False,
        )
        os.close(child_read)
        os.close(child_write)
        self.broken = False
        self.buffer = b""
        self.next_id = 0
        self.events = []
        try:
            target = self.call("Target.createTarget", {"url": "about:blank"})["targetId"]
            self.session = self.call(
                "Target.attachToTarget", {"targetId": target, "flatten": True}
            )["sessionId"]
            self.call("Page.enable", session=True)
            self.call("Page.setLifecycleEventsEnabled", {"enabled": True}, session=True)
            self.call("Emulation.setDeviceMetricsOverride", VIEWPORT, session=True)
        except BrowserError:
            self.close()
            raise

    def said(self, lines=8):
        """The last lines chromium wrote to its standard error."""
        self.log.seek(0)
        text = self.log.read().decode(errors="replace").strip().splitlines()
        return " | ".join(text[-lines:]) if text else "(it wrote nothing)"

    def ended(self):
        """How chromium ended, once it has closed its end of the pipe."""
        try:
            return f" and ended with exit status {self.process.wait(timeout=5)}"
        except subprocess.TimeoutExpired:
            return ""

    def close(self):
        self.log.close()
        try:
            self.send("Browser.close", {})
            self.process.wait(timeout=10)
        except (OSError, subprocess.TimeoutExpired, BrowserError):
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)
        os.close(self.from_browser)
        shutil.rmtree(self.profile, ignore_errors=True)

    def send(self, method, params, session=False):
        self.next_id += 1
        message = {"id": self.next_id, "method": method, "params": params}
        if session:
            message["sessionId"] = self.session
        data = json.dumps(message).encode() + b"\0"
        while data:
            data = data[os.write(self.to_browser, data) :]
        return self.next_id

    def receive(self, deadline):
        while b"\0" not in self.buffer:
            left = max(0, deadline - time.monotonic())
            if not select.select([self.from_browser], [], [], left)[0]:
                self.broken = True
                raise BrowserError("chromium did not answer in time")
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                self.broken = True
                raise BrowserError(
                    f"chromium closed the debugging pipe{self.ended()}: {self.said()}"
                )
            self.buffer += chunk
        message, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(message)

    def call(self, method, params=None, session=False, timeout=PAGE_TIMEOUT_SECONDS):
        wanted = self.send(method, params or {}, session)
        deadline = time.monotonic() + timeout
        while True:
            message = self.receive(deadline)
            if message.get("id") == wanted:
                if "error" in message:
                    raise BrowserError(f"{method}: {message['error'].get('message')}")
                return message["result"]
            if message.get("method") == "Page.lifecycleEvent":
                self.events.append(message["params"])

    def snapshot(self, path):
        """Loads the page and returns what a reader sees."""
        self.events.clear()
        result = self.call("Page.navigate", {"url": FileUrl(path)}, session=True)
        if result.get("errorText"):
            raise BrowserError(f"navigation failed: {result['errorText']}")
        # The load event may come before the answer to the navigation; the loader
        # tells it from a late event of the page before.
        loaded = {"name": "load", "loaderId": result.get("loaderId")}
        deadline = time.monotonic() + PAGE_TIMEOUT_SECONDS
        while not any(loaded.items() <= event.items() for event in self.events):
            message = self.receive(deadline)
            if message.get("method") == "Page.lifecycleEvent":
                self.events.append(message["params"])
        answer = self.call(
            "Runtime.evaluate",
            {"expression": SNAPSHOT_SCRIPT, "awaitPromise": True, "returnByValue": True},
            session=True,
        )
        if "exceptionDetails" in answer:
            raise BrowserError(f"snapshot script failed: {answer['exceptionDetails']}")
        return json.loads(answer["result"]["value"])


def FileUrl(path):
    return "file://" + urllib.parse.quote(os.path.abspath(path))


def FindChromium(given):
    for candidate in [given, os.environ.get("KNAPPWERK_CHROMIUM"), "chromium", "chromium-browser"]:
        if candidate:
            found = shutil.which(candidate)
            if found:
                return found
    return None


class Mirrors:
    """Per site (a folder of pages), a temporary copy of its tree made of links to
    its files, into which compacted pages are written in place of their links, so
    that a compacted page finds what the original finds, ../ included."""

    def __init__(self, root):
        self.root = root
        self.sites = {}
        self.lock = threading.Lock()

    def PathFor(self, page, site):
        with self.lock:
            mirror = self.sites.get(site)
            if mirror is None:
                mirror = os.path.join(self.root, str(len(self.sites)))
                self.Copy(site, mirror)
                self.sites[site] = mirror
        target = os.path.join(mirror, os.path.relpath(page, site))
        if os.path.lexists(target):
            os.unlink(target)
        return target

    @staticmethod
    def Copy(site, mirror):
        for folder, subfolders, files in os.walk(site):
            copy = os.path.join(mirror, os.path.relpath(folder, site))
            os.makedirs(copy, exist_ok=True)
            linked = [name for name in subfolders if os.path.islink(os.path.join(folder, name))]
            for name in linked + files:
                os.symlink(os.path.join(folder, name), os.path.join(copy, name))
            subfolders[:] = [name for name in subfolders if name not in linked]


def Compact(cli, mode, page, output):
    """Writes the compacted page to output; returns None or the reason it failed."""
    if mode == "none":
        shutil.copyfile(page, output)
        return None
    command = [cli, "filter"] + (["--thorough"] if mode == "thorough" else []) + [page]
    with open(output, "wb") as sink:
        done = subprocess.run(command, stdout=sink, stderr=subprocess.PIPE)
    if done.returncode != 0:
        message = done.stderr.decode(errors="replace").strip()
        return f"{' '.join(command)} exited with {done.returncode}: {message}"
    return None


def KnowsThorough(cli):
    """Whether the command line takes --thorough; an unknown option is a usage error."""
    done = subprocess.run([cli, "filter", "--thorough"], input=b"", capture_output=True)
    return not (done.returncode == 2 and b"--thorough" in done.stderr)


def Excerpt(text, at):
    return repr(text[max(0, at - 30) : at + 30])


def FirstDifference(before, after):
    """Names the first thing a reader would see change, or returns None."""
    if before["title"] != after["title"]:
        return f"title {before['title']!r} became {after['title']!r}"
    if before["text"] != after["text"]:
        a, b = before["text"], after["text"]
        at = next((i for i, (x, y) in enumerate(zip(a, b)) if x != y), min(len(a), len(b)))
        return f"visible text at character {at}: {Excerpt(a, at)} became {Excerpt(b, at)}"
    return (
        ListDifference("form field", before["fields"], after["fields"], Shortened)
        or ListDifference("frame", before["frames"], after["frames"], Shortened)
        or ListDifference("text node", before["boxes"], after["boxes"], TextBox)
        or ListDifference("image or control", before["replaced"], after["replaced"], ElementBox)
    )


def ListDifference(kind, before, after, show):
    for i, (x, y) in enumerate(zip(before, after)):
        if x != y:
            return f"{kind} {i} {show(x)} became {show(y)}"
    if len(before) != len(after):
        return f"{len(before)} of kind {kind!r} became {len(after)}"
    return None


def Shortened(value):
    return repr(value[:60] if isinstance(value, str) else value)


def TextBox(box):
    return f"{box[0][:40]!r} at {box[1][:3]}"


def ElementBox(box):
    return f"<{box[0]}> at {box[1]}"


def CheckPage(browser, page, site, args, mirrors, alone_root):
    """Compacts and renders one page; returns (page, sizes, difference or None,
    difference of the page compacted alone or None)."""
    compacted = mirrors.PathFor(page, site)
    failure = Compact(args.cli, args.pass_, page, compacted)
    # The page alone, without the files beside it, shows what is saved with no
    # style sheets at hand.
    alone_folder = tempfile.mkdtemp(dir=alone_root)
    alone = os.path.join(alone_folder, os.path.basename(page))
    shutil.copyfile(page, alone)
    alone_output = os.path.join(os.path.dirname(compacted), ".alone." + os.path.basename(page))
    failure = failure or Compact(args.cli, args.pass_, alone, alone_output)
    # The two default passes over the same page are the baseline of the figures.
    baseline = os.path.join(alone_folder, "two-passes")
    failure = failure or Compact(args.cli, "both", page, baseline)
    sizes = [os.path.getsize(page)]
    outputs = (compacted, alone_output, baseline)
    sizes += [os.path.getsize(p) if os.path.exists(p) else 0 for p in outputs]
    shutil.rmtree(alone_folder)
    if failure:
        return page, sizes, failure, None
    alone_difference = None
    try:
        before = browser.snapshot(page)
        difference = FirstDifference(before, browser.snapshot(compacted))
        if args.render_alone:
            alone_difference = FirstDifference(before, browser.snapshot(alone_output))
    except BrowserError as error:
        difference = f"rendering failed: {error}"
    return page, sizes, difference, alone_difference


def CorpusSample(count):
    """About `count` pages of the documentation packages, every k-th by sorted
    name; a package smaller than its share comes whole and leaves the rest of
    its share to the larger ones. Empty when no package is installed."""
    packages = []
    for folder, suffix in CORPUS:
        if os.path.isdir(folder):
            names = sorted(n for n in os.listdir(folder) if n.endswith(suffix))
            packages.append([(os.path.join(folder, n), folder) for n in names])
    packages.sort(key=len)
    sample = []
    for index, pages in enumerate(packages):
        share = (count - len(sample)) // (len(packages) - index)
        if share > 0:
            sample += pages[:: max(1, len(pages) // share)]
    return sorted(sample)


def Fixtures(folder):
    """The pages in the fixture folder and its subfolders, the folder being their site."""
    pages = []
    for parent, _, files in os.walk(folder):
        pages += [(os.path.join(parent, n), folder) for n in files if n.endswith(".html")]
    return sorted(pages)


def Percent(part, whole):
    return 100.0 * part / whole if whole else 0.0


def ReportSizes(label, results):
    original, with_sheets, alone, two_passes = (sum(r[1][i] for r in results) for i in range(4))
    differ = sum(1 for r in results if r[2])

    def Saved(size):
        return f"{original - size:,} bytes ({Percent(original - size, original):.2f}%)"

    print(
        f"{label}: {differ} of {len(results)} pages differ; {original:,} bytes, saved "
        f"{Saved(with_sheets)} with their style sheets, {Saved(alone)} without; "
        f"the two default passes save {Saved(two_passes)}"
    )


def Main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", required=True, help="the built knappwerk-cli")
    parser.add_argument(
        "--pass",
        dest="pass_",
        choices=["thorough", "both", "none"],
        default="thorough",
        help="thorough: filter --thorough; both: the two default passes; "
        "none: an unchanged copy, which checks that rendering is repeatable",
    )
    parser.add_argument(
        "--chromium", help="the browser (default: $KNAPPWERK_CHROMIUM or chromium on PATH)"
    )
    parser.add_argument("--fixtures", default=os.path.join(here, "fixtures"))
    parser.add_argument("--sample", type=int, default=300, help="documentation pages to render")
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1, help="browsers at once")
    parser.add_argument(
        "--render-alone",
        action="store_true",
        help="also render, with its style sheets, the page compacted without them, "
        "and list where it differs (does not fail)",
    )
    parser.add_argument(
        "--site",
        help="the folder whose files the given pages may refer to (default: each page's folder)",
    )
    parser.add_argument(
        "pages", nargs="*", help="render these pages instead of the fixtures and the sample"
    )
    args = parser.parse_args()

    chromium = FindChromium(args.chromium)
    if not chromium:
        print("SKIPPED: chromium not found (tools/setup.sh test installs it; or set KNAPPWERK_CHROMIUM)")
        return SKIPPED
    missing = MissingSandbox(chromium)
    if missing:
        print("SKIPPED: " + missing)
        return SKIPPED
    if args.pass_ == "thorough" and not KnowsThorough(args.cli):
        print(f"SKIPPED: {args.cli} has no filter --thorough (--pass both renders the two passes)")
        return SKIPPED
    if args.pages:
        pages = [os.path.abspath(p) for p in args.pages]
        site = os.path.abspath(args.site) if args.site else None
        for page in pages:
            if not os.path.isfile(page):
                parser.error(f"not a file: {page}")
            if site and os.path.commonpath([site, page]) != site:
                parser.error(f"{page} does not lie in {site}")
        groups = [("pages", [(p, site or os.path.dirname(p)) for p in pages])]
    else:
        corpus = CorpusSample(args.sample)
        groups = [("fixtures", Fixtures(args.fixtures))]
        groups += [(site, [p for p in corpus if p[1] == site]) for site, _ in CORPUS]
    pages = [page for _, group in groups for page in group]

    started = time.monotonic()
    work = tempfile.mkdtemp(prefix="knappwerk-render-")
    mirrors = Mirrors(os.path.join(work, "mirrors"))
    os.mkdir(mirrors.root)
    alone_root = os.path.join(work, "alone")
    os.mkdir(alone_root)
    jobs = max(1, min(args.jobs, len(pages)))
    idle = []
    idle_lock = threading.Lock()
    try:
        while len(idle) < jobs:
            try:
                idle.append(Browser(chromium))
            except BrowserError as error:
                print(f"FAIL: {chromium} did not start: {error}")
                return 1

        def Check(page):
            with idle_lock:
                browser = idle.pop()
            try:
                return CheckPage(browser, *page, args, mirrors, alone_root)
            finally:
                # A browser that failed to render may be stuck on that page: the
                # next page gets a fresh one.
                if browser.broken:
                    browser.close()
                    browser = Browser(chromium)
                with idle_lock:
                    idle.append(browser)

        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            results = dict((r[0], r) for r in pool.map(Check, pages))
    finally:
        for browser in idle:
            browser.close()
        shutil.rmtree(work, ignore_errors=True)

    failed = alone_differs = 0
    for label, group in groups:
        for page, _ in group:
            _, _, difference, alone_difference = results[page]
            if difference:
                failed += 1
                print(f"FAIL {page}: {difference}")
            if alone_difference:
                alone_differs += 1
                print(f"compacted alone, differs {page}: {alone_difference}")
        if group:
            ReportSizes(label, [results[p] for p, _ in group])
    if not args.pages and corpus:
        ReportSizes("documentation", [results[p] for p, _ in corpus])
    print(
        f"{failed} of {len(pages)} pages differ (filter {args.pass_}, {jobs} browsers, "
        f"{time.monotonic() - started:.0f} s)"
    )
    if args.render_alone:
        print(f"{alone_differs} of {len(pages)} pages compacted alone differ with the sheets")
    if failed:
        return 1
    if not args.pages and args.sample > 0 and not corpus:
        print("SKIPPED: no documentation pages found; tools/setup.sh test installs them")
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(Main())
