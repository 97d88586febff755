"""Runs the guide's first section as a new user would: the walk's files, as
docs/guide.md gives them, in an empty folder; `karvo run` against the loopback
PostgreSQL (scripts/services), on a table of orders around the walk's run
date; then the delivered file must hold exactly yesterday's orders in the
project's timezone (Europe/Berlin), an hour off UTC in March.

  guide_walk.py SERVICES_DIR KARVO GUIDE PLUGIN_PROGRAM...
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from guide_examples import parse_blocks, write_files  # noqa: E402

RUN_DATE = "2026-03-14"
ORDERS = """
create table orders (id int primary key, customer text, amount numeric(10, 2), ordered_at timestamptz);
insert into orders values
  (1, 'Ada', 12.50, '2026-03-12 23:59:59+01'),
  (2, 'Bo', 20.00, '2026-03-13 00:00:00+01'),
  (3, 'Cy', 7.25, '2026-03-13 23:30:00+01'),
  (4, 'Di', 3.00, '2026-03-13 23:30:00+00'),
  (5, 'Ed', 9.99, '2026-03-14 08:00:00+01');
"""
EXPECTED = ("id,customer,amount,ordered_at\r\n"
            "2,Bo,20.00,2026-03-12 23:00:00+00:00\r\n"
            "3,Cy,7.25,2026-03-13 22:30:00+00:00\r\n")


def services(folder):
    values = {}
    with open(os.path.join(folder, "services.env"), encoding="utf-8") as env:
        for line in env:
            name, _, value = line.rstrip("\n").partition("=")
            if value and not name.startswith("#"):
                values[name] = value
    return values


def psql(pg, database, sql):
    environment = dict(os.environ, PGHOST=pg["PGHOST"], PGPORT=pg["PGPORT"], PGUSER=pg["PGUSER"],
                       PGPASSWORD=pg["PGPASSWORD"], PGDATABASE=database)
    subprocess.run(["psql", "-v", "ON_ERROR_STOP=1", "-qAt", "-c", sql], env=environment, check=True,
                   capture_output=True, text=True)


def main():
    folder, karvo, guide, programs = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3], sys.argv[4:]
    pg = services(folder)
    database = f"karvo_guide_walk_{os.getpid()}"
    with open(guide, encoding="utf-8") as source:
        blocks, _ = parse_blocks(source.read())
    walk = [block for block in blocks if block["example"] == "walk"]
    psql(pg, pg["PGDATABASE"], f"create database {database}")
    try:
        psql(pg, database, ORDERS)
        with tempfile.TemporaryDirectory() as work:
            plugins = os.path.join(work, "plugins")
            project = os.path.join(work, "shop")
            os.makedirs(plugins)
            for program in programs:
                os.symlink(os.path.abspath(program), os.path.join(plugins, os.path.basename(program)))
            write_files(project, walk)
            environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work, "NO_COLOR": "1",
                           "KARVO_PLUGINS_DIR": plugins, "KARVO_RUN_DATE": RUN_DATE,
                           "PGHOST": pg["PGHOST"], "PGPORT": pg["PGPORT"], "PGUSER": pg["PGUSER"],
                           "PGPASSWORD": pg["PGPASSWORD"], "PGDATABASE": database}
            for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
                if name in os.environ:
                    environment[name] = os.environ[name]
            done = subprocess.run([karvo, "run"], cwd=project, env=environment, capture_output=True, text=True,
                                  timeout=600)
            output = done.stdout + done.stderr
            delivered = os.path.join(project, "out", f"orders_{RUN_DATE}.csv")
            problems = []
            if done.returncode != 0:
                problems.append(f"`karvo run` exited {done.returncode}")
            if f"→ ./out/orders_{RUN_DATE}.csv" not in output:
                problems.append("the run's summary line doesn't name the delivered file")
            if not os.path.isfile(delivered):
                problems.append(f"nothing delivered to out/orders_{RUN_DATE}.csv")
            else:
                with open(delivered, encoding="utf-8", newline="") as csv:
                    text = csv.read()
                if text != EXPECTED:
                    problems.append(f"out/orders_{RUN_DATE}.csv holds {text!r}, expected {EXPECTED!r}")
            if problems:
                print("\n".join(problems))
                print(output)
                return 1
    finally:
        psql(pg, pg["PGDATABASE"], f"drop database if exists {database}")
    print("the walk delivered", f"out/orders_{RUN_DATE}.csv")
    return 0


if __name__ == "__main__":
    sys.exit(main())
