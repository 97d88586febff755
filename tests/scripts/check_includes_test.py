"""scripts/check-includes against small trees: each case writes an order
block and a few sources, runs the script and compares its exit status and
the lines it names.   check_includes_test.py <path of check-includes>"""
import os
import subprocess
import sys
import tempfile

ORDER = """# Architecture
<!-- include-order:begin -->
```text
lib-base   <-
lib-mid    <- lib-base
lib-top    <- lib-mid
plugins/*  <- lib-mid

lib-mid: low high/leaf high root
```
<!-- include-order:end -->
"""

CASES = [
    ("downward includes pass", {
        "lib-mid/high/a.cpp": '#include "lib-mid/low/b.h"\n#include "lib-mid/high/leaf/c.h"\n#include "lib-base/d.h"\n',
        "lib-mid/high/leaf/c.h": '#include "lib-mid/low/b.h"\n',
        "lib-mid/root.h": '#include "lib-mid/high/a.h"\n',
        "lib-top/x.cpp": '#include "lib-base/d.h"\n',
        "plugins/one/main.cpp": '#include "plugins/one/w.h"\n#include "lib-mid/low/b.h"\n',
        "tests/anything.cpp": '#include "lib-top/x.h"\n',
    }, 0, []),
    ("a module including a later one", {
        "lib-mid/low/b.cpp": '// text\n#include "lib-mid/low/b.h"\n#include "lib-mid/high/a.h"\n',
    }, 1, ["lib-mid/low/b.cpp:3: module `low` may not include `lib-mid/high/a.h` (module `high` comes after it)"]),
    ("a sub-module including its parent", {
        "lib-mid/high/leaf/c.h": '#include "lib-mid/high/a.h"\n',
    }, 1, ["lib-mid/high/leaf/c.h:1: module `high/leaf` may not include `lib-mid/high/a.h` "
           "(module `high` comes after it)"]),
    ("a library including one above it", {
        "lib-mid/low/b.h": '#include "lib-top/x.h"\n',
    }, 1, ["lib-mid/low/b.h:1: `lib-mid` may not include `lib-top/x.h` (library `lib-top`)"]),
    ("a plugin including another plugin or the top", {
        "plugins/one/main.cpp": '#include "plugins/two/w.h"\n#include "lib-top/x.h"\n',
    }, 1, ["plugins/one/main.cpp:1: `plugins/one` may not include `plugins/two/w.h` (library `plugins/two`)",
           "plugins/one/main.cpp:2: `plugins/one` may not include `lib-top/x.h` (library `lib-top`)"]),
    ("unit tests may use any module of their library and tests/", {
        "lib-mid/low/b_test.cpp": '#include "lib-mid/high/a.h"\n#include "tests/support/s.h"\n',
    }, 0, []),
    ("unit tests still may not include a library above", {
        "lib-mid/low/b_test.cpp": '#include "lib-top/x.h"\n',
    }, 1, ["lib-mid/low/b_test.cpp:1: `lib-mid` may not include `lib-top/x.h` (library `lib-top`)"]),
    ("a module missing from the order", {
        "lib-mid/extra/e.h": "",
    }, 1, ["lib-mid/extra/e.h: module `extra` of `lib-mid` is not in the include order of docs/ARCHITECTURE.md"]),
    ("a library missing from the order", {
        "lib-new/n.h": "",
    }, 1, ["lib-new/n.h: library `lib-new` is not in the include order of docs/ARCHITECTURE.md"]),
]


def run_case(script, files):
    with tempfile.TemporaryDirectory() as root:
        tree = {"docs/ARCHITECTURE.md": ORDER, "lib-top/x.h": "", "lib-base/d.h": "", "tests/support/s.h": "",
                "plugins/two/w.h": "", "lib-mid/high/a.h": "", "lib-mid/low/b.h": ""}
        tree.update(files)
        for path, text in tree.items():
            os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
            with open(os.path.join(root, path), "w", encoding="utf-8") as out:
                out.write(text)
        done = subprocess.run([sys.executable, script, root], capture_output=True, text=True)
        lines = [line for line in done.stderr.splitlines() if not line.startswith("check-includes:")]
        return (0 if done.returncode == 0 else 1), lines


def main():
    script = sys.argv[1]
    failures = 0
    for name, files, status, lines in CASES:
        got_status, got_lines = run_case(script, files)
        if (got_status, got_lines) != (status, lines):
            failures += 1
            print(f"FAIL {name}: status {got_status}, lines {got_lines}; expected {status}, {lines}")
    if not failures:
        print(f"{len(CASES)} cases passed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
