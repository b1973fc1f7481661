#!/usr/bin/env python3
"""Parse time of a generated 4 MiB VBA module.

Generates a realistic standard module just under the 4 MiB source limit (procedures with
declarations, loops, If/ElseIf chains, Select Case, With blocks, collection calls, error
handlers and comments), then has `kvtool vba-parse --repeat N` parse it N times inside one
process and reports the median parse time and the throughput in MB/s.

    python3 bench/vba_parse.py [--runs 7] [--kvtool build/bin/kvtool]
"""
import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile

from bench_common import default_kvtool

LIMIT = 4 * 1024 * 1024

PROC = '''
' Recalculates the running balance for ledger block {i} and flags the outliers.
Public Function LedgerBalance{i}(ByVal firstRow As Long, Optional lastRow As Long = 250) As Double
    Dim runningTotal As Double, rowIndex As Long, entryCount As Long
    Dim seenAccounts As New Collection
    Dim thresholdValue(1 To 4) As Double
    On Error GoTo LedgerFailure{i}
    runningTotal = 0
    For rowIndex = firstRow To lastRow Step 1
        If Cells(rowIndex, 2).Value > 1000 Then
            runningTotal = runningTotal + Cells(rowIndex, 2).Value * 0.95
        ElseIf Cells(rowIndex, 2).Value < 0 Then
            runningTotal = runningTotal - Abs(Cells(rowIndex, 2).Value)
        Else
            runningTotal = runningTotal + Cells(rowIndex, 2).Value
        End If
        Select Case Cells(rowIndex, 3).Value
            Case "open", "pending"
                entryCount = entryCount + 1
            Case 1 To 10, Is >= 500
                seenAccounts.Add rowIndex, "account_" & CStr(rowIndex)
            Case Else
                Debug.Print "unclassified entry in row " & rowIndex
        End Select
    Next rowIndex
    With Range("D{i}")
        .Value = runningTotal
        .Font.Bold = True
    End With
    Do While entryCount > 0 And runningTotal <> 0
        entryCount = entryCount - 1
    Loop
    LedgerBalance{i} = runningTotal
    Exit Function
LedgerFailure{i}:
    MsgBox "Ledger block {i} failed: " & Err.Description, vbExclamation, "Ledger"
    Resume Next
End Function
'''


def generate():
    parts = ["Attribute VB_Name = \"LedgerModule\"\nOption Explicit\n"]
    size = len(parts[0])
    i = 0
    while True:
        chunk = PROC.format(i=i)
        if size + len(chunk) > LIMIT:
            break
        parts.append(chunk)
        size += len(chunk)
        i += 1
    return "".join(parts), i


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=7)
    ap.add_argument("--kvtool", default=default_kvtool())
    args = ap.parse_args()
    source, procs = generate()
    data = source.encode("utf-8")
    with tempfile.NamedTemporaryFile("wb", suffix=".bas", delete=False) as f:
        f.write(data)
        path = f.name
    try:
        out = subprocess.run([args.kvtool, "vba-parse", path, "--repeat", str(args.runs)],
                             capture_output=True, text=True, check=False)
        try:
            doc = json.loads(out.stdout)
        except json.JSONDecodeError:
            print(out.stdout, out.stderr, file=sys.stderr)
            return 1
        if not doc.get("ok"):
            print("parse failed:", doc.get("error"), file=sys.stderr)
            return 1
        times = doc["times_ms"]
        median = statistics.median(times)
        mb = len(data) / 1e6
        print(f"module: {len(data)} bytes, {procs} procedures, {doc['tokens']} tokens")
        print(f"runs: {len(times)}  median parse: {median:.1f} ms  min: {min(times):.1f} ms  "
              f"max: {max(times):.1f} ms")
        print(f"throughput: {mb / (median / 1000):.1f} MB/s")
    finally:
        os.unlink(path)
    return 0


if __name__ == "__main__":
    sys.exit(main())
