"""Runs the fuzz targets of a fuzz build, each for a set time on its seed corpus.

Usage: python3 tools/run_fuzz.py [--build build-fuzz] [--seconds 30] [--parallel N] [TARGET ...]

Before the runs the seeds are written anew from the project's files (tools/fuzz_seeds.py) into
BUILD/seeds/<target>/; what a run finds beyond them is kept in BUILD/corpus/<target>/, so a
later run goes on from there. Each target runs in its own process, N at a time, under the
sanitizers the build has; a crash, a sanitizer report, a broken invariant, an input slower than
--input-timeout seconds or a memory use above --rss-limit-mb ends that target's run, and its
input is left in BUILD/artifacts/<target>/. The output of each run is in BUILD/logs/<target>.log.
One line per target tells what happened; the exit status is 1 when any target failed (or a
target named on the command line does not exist).
"""
import argparse
import concurrent.futures
import os
import pathlib
import re
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def run_target(build, name, args):
    binary = build / f"fuzz_{name}"
    corpus, seeds = build / "corpus" / name, build / "seeds" / name
    artifacts, logs = build / "artifacts" / name, build / "logs"
    for d in (corpus, artifacts, logs):
        d.mkdir(parents=True, exist_ok=True)
    log = logs / f"{name}.log"
    cmd = [str(binary), f"-max_total_time={args.seconds}", f"-timeout={args.input_timeout}",
           f"-rss_limit_mb={args.rss_limit_mb}", f"-artifact_prefix={artifacts}/", "-print_final_stats=1",
           str(corpus), str(seeds)]
    env = dict(os.environ)
    env.setdefault("ASAN_OPTIONS", "detect_leaks=1")
    env.setdefault("UBSAN_OPTIONS", "print_stacktrace=1:halt_on_error=1")
    start = time.monotonic()
    with open(log, "w") as out:
        # A target that ignores its time limit is stopped well after it.
        try:
            rc = subprocess.run(cmd, stdout=out, stderr=subprocess.STDOUT, env=env,
                                timeout=args.seconds * 3 + 120).returncode
        except subprocess.TimeoutExpired:
            rc = "hung"
    text = log.read_text(errors="replace")
    runs = re.findall(r"stat::number_of_executed_units:\s*(\d+)", text)
    found = re.findall(r"Test unit written to (\S+)", text)
    return {"name": name, "rc": rc, "seconds": time.monotonic() - start,
            "runs": int(runs[-1]) if runs else None, "artifacts": found, "log": log}


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build-fuzz")
    ap.add_argument("--seconds", type=int, default=30)
    ap.add_argument("--parallel", type=int, default=os.cpu_count() or 1)
    ap.add_argument("--input-timeout", type=int, default=20)
    ap.add_argument("--rss-limit-mb", type=int, default=2048)
    ap.add_argument("targets", nargs="*")
    args = ap.parse_args()
    build = (ROOT / args.build).resolve() if not os.path.isabs(args.build) else pathlib.Path(args.build)

    available = sorted(p.name[len("fuzz_"):] for p in build.glob("fuzz_*") if p.is_file() and os.access(p, os.X_OK))
    expected = sorted(p.stem for p in (ROOT / "tests" / "fuzz").glob("*.cpp"))
    names = args.targets or expected
    missing = [n for n in names if n not in available]
    if missing:
        print(f"run_fuzz: not built in {build}: {', '.join(missing)}", file=sys.stderr)
        return 1

    subprocess.run([sys.executable, str(ROOT / "tools" / "fuzz_seeds.py"), str(build / "seeds"), *names],
                   check=True, stdout=subprocess.DEVNULL)
    print(f"fuzzing {len(names)} targets for {args.seconds} s each, {args.parallel} at a time", flush=True)
    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=max(1, args.parallel)) as pool:
        for r in pool.map(lambda n: run_target(build, n, args), names):
            ok = r["rc"] == 0
            runs = f"{r['runs']:,} runs" if r["runs"] is not None else "runs unknown"
            print(f"  {r['name']:<30} {'ok' if ok else 'FAILED (exit ' + str(r['rc']) + ')':<18} "
                  f"{r['seconds']:7.1f} s  {runs}", flush=True)
            if not ok:
                failed.append(r["name"])
                for a in r["artifacts"]:
                    print(f"    input: {a}")
                print(f"    log: {r['log']}")
                tail = r["log"].read_text(errors="replace").splitlines()[-30:]
                print("\n".join("    | " + line for line in tail))
    if failed:
        print("fuzz targets failed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
