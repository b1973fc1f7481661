"""Random programs against Python models: Collections against a list of (key, item) pairs,
Dictionaries against a dict with normalised keys, and reclamation against the reachability
that networkx finds in the object graph. Every read and every failure text is compared."""
import json
import random
import subprocess

import networkx as nx

from conftest import KVTOOL

INVALID = "Invalid procedure call or argument"
DUP = "This key is already associated with an element of this collection"


def run_vba(tmp_path, name, source, entry="Main", classes=()):
    path = tmp_path / f"{name}.bas"
    path.write_text('Attribute VB_Name = "Main"\n' + source)
    args = [KVTOOL, "vba-run", str(path), entry, "--options", json.dumps({"max_instructions": None})]
    for cname, text in classes:
        cpath = tmp_path / f"{cname}.cls"
        cpath.write_text(f'VERSION 1.0 CLASS\nAttribute VB_Name = "{cname}"\n' + text)
        args += ["--module", str(cpath)]
    proc = subprocess.run(args, capture_output=True, text=True)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    run = json.loads(proc.stdout)["runs"][0]
    assert run["failure"] is None, run["failure"]
    return run["debug_print"]


def vba_str(s):
    return '"' + s.replace('"', '""') + '"'


def recase(rng, s):
    return "".join(c.upper() if rng.random() < 0.5 else c.lower() for c in s)


# ---- Collections ------------------------------------------------------------------------------

def collection_program(rng, pid):
    """A Sub of random Collection operations and the lines the list model prints for it."""
    keys = ["ab", "cd", "e", "fg", "h"]
    items = []  # (key or None, value)
    lines, expected = [f"Sub P{pid}()", "On Error Resume Next", "Dim c As New Collection"], []

    def find(index):
        if isinstance(index, str):
            for i, (k, _) in enumerate(items):
                if k is not None and k.lower() == index.lower():
                    return i
            return None
        return index - 1 if 1 <= index <= len(items) else None

    def index_text(index):
        return vba_str(index) if isinstance(index, str) else str(index)

    def random_index():
        if rng.random() < 0.5:
            return recase(rng, rng.choice(keys))
        return rng.randint(0, len(items) + 1)

    for step in range(rng.randint(1, 14)):
        op = rng.random()
        lines.append("Err.Clear")
        err = ""
        if op < 0.5:
            value = rng.randint(-50, 50)
            key = recase(rng, rng.choice(keys)) if rng.random() < 0.6 else None
            where = rng.random()
            before = random_index() if where < 0.2 else None
            after = random_index() if 0.2 <= where < 0.4 else None
            if where >= 0.95:
                before, after = 1, 1
            args = [str(value), vba_str(key) if key else "",
                    index_text(before) if before is not None else "",
                    index_text(after) if after is not None else ""]
            while args and args[-1] == "":
                args.pop()
            lines.append("c.Add " + ", ".join(args))
            if before is not None and after is not None:
                err = INVALID
            elif key is not None and find(key) is not None:
                err = DUP
            else:
                pos = len(items)
                if before is not None:
                    p = find(before)
                    err = INVALID if p is None else ""
                    pos = p
                elif after is not None:
                    p = find(after)
                    err = INVALID if p is None else ""
                    pos = None if p is None else p + 1
                if not err:
                    items.insert(pos, (key, value))
        elif op < 0.7:
            index = random_index()
            lines.append(f"c.Remove {index_text(index)}")
            p = find(index)
            if p is None:
                err = INVALID
            else:
                del items[p]
        else:
            index = random_index()
            lines.append(f"Debug.Print c({index_text(index)}), c.Count")
            p = find(index)
            if p is None:
                err = INVALID
            else:
                expected.append(f"{items[p][1]}\t{len(items)}")
        lines.append(f'Debug.Print "{pid}.{step}", Err.Description')
        expected.append(f"{pid}.{step}\t{err}")
    lines.append("Dim x\nFor Each x In c\nDebug.Print x\nNext")
    expected += [str(v) for _, v in items]
    lines.append("End Sub")
    return "\n".join(lines) + "\n", expected


def test_random_collection_programs_against_a_list(tmp_path):
    rng = random.Random(1807)
    for batch in range(40):
        subs, expected, calls = [], [], []
        for i in range(25):
            pid = batch * 25 + i
            src, exp = collection_program(rng, pid)
            subs.append(src)
            expected += exp
            calls.append(f"P{pid}")
        main = "Sub Main()\n" + "\n".join(calls) + "\nEnd Sub\n"
        got = run_vba(tmp_path, f"c{batch}", main + "".join(subs))
        assert got == expected, f"batch {batch}"


# ---- Dictionaries -----------------------------------------------------------------------------

def float_text(f):
    r = repr(f)
    if "e" in r or "E" in r:
        return format(f, "f").rstrip("0").rstrip(".")
    return r[:-2] if r.endswith(".0") else r


def dictionary_program(rng, pid):
    mode = rng.randint(0, 1)
    pool = [("int", 1), ("int", 2), ("int", -3), ("float", 1.0), ("float", 2.5), ("float", 0.125),
            ("str", "1"), ("str", "Ab"), ("str", "aB"), ("str", "xy"), ("bool", True), ("bool", False)]

    def literal(k):
        kind, v = k
        if kind == "int":
            return str(v)
        if kind == "float":
            return repr(v)
        if kind == "str":
            return vba_str(v)
        return "True" if v else "False"

    def norm(k):
        kind, v = k
        if kind == "int":
            return f"i:{v}"
        if kind == "float":
            return f"f:{float_text(v)}"
        if kind == "str":
            return "s:" + (v.lower() if mode == 1 else v)
        return "b:" + ("true" if v else "false")

    d = {}  # normalised key -> value, insertion ordered
    given = {}  # normalised key -> the key as first added, which Keys lists

    def shown(k):
        kind, v = k
        if kind == "float":
            return float_text(v)
        if kind == "bool":
            return "True" if v else "False"
        return str(v)
    lines = [f"Sub P{pid}()", "On Error Resume Next", "Dim d As New Scripting.Dictionary", f"d.CompareMode = {mode}"]
    expected = []
    for step in range(rng.randint(1, 14)):
        k = rng.choice(pool)
        nk = norm(k)
        op = rng.random()
        lines.append("Err.Clear")
        err = ""
        if op < 0.3:
            v = rng.randint(0, 99)
            lines.append(f"d.Add {literal(k)}, {v}")
            if nk in d:
                err = "Key already exists"
            else:
                d[nk] = v
                given[nk] = shown(k)
        elif op < 0.5:
            v = rng.randint(0, 99)
            lines.append(f"d({literal(k)}) = {v}")
            given.setdefault(nk, shown(k))
            d[nk] = v
        elif op < 0.65:
            lines.append(f"d.Remove {literal(k)}")
            if nk in d:
                del d[nk]
                del given[nk]
            else:
                err = INVALID
        elif op < 0.8:
            lines.append(f"Debug.Print d.Exists({literal(k)})")
            expected.append("True" if nk in d else "False")
        else:
            lines.append(f"Debug.Print d({literal(k)}), d.Count")
            if nk not in d:
                # Reading a missing key adds it with an Empty item.
                d[nk] = ""
                given[nk] = shown(k)
            expected.append(f"{d[nk]}\t{len(d)}")
        lines.append(f'Debug.Print "{pid}.{step}", Err.Description')
        expected.append(f"{pid}.{step}\t{err}")
    lines.append("Dim k\nFor Each k In d.Keys\nDebug.Print k\nNext\nFor Each k In d.Items\nDebug.Print k\nNext")
    expected += [given[key] for key in d] + [str(v) for v in d.values()]
    lines.append("End Sub")
    return "\n".join(lines) + "\n", expected


def test_random_dictionary_programs_against_a_dict(tmp_path):
    rng = random.Random(2718)
    for batch in range(40):
        subs, expected, calls = [], [], []
        for i in range(25):
            pid = batch * 25 + i
            src, exp = dictionary_program(rng, pid)
            subs.append(src)
            expected += exp
            calls.append(f"P{pid}")
        main = "Sub Main()\n" + "\n".join(calls) + "\nEnd Sub\n"
        got = run_vba(tmp_path, f"d{batch}", main + "".join(subs))
        assert got == expected, f"batch {batch}"


# ---- Reclamation ------------------------------------------------------------------------------

G_CLASS = """Public A As G
Public B As G
Public Kids As Collection
Public Id As Long
Private Sub Class_Terminate()
    Debug.Print "T" & Id
End Sub
"""


def graph_program(rng):
    n_module, n_main, n_inner, n_cols = rng.randint(1, 5), rng.randint(0, 3), rng.randint(1, 4), rng.randint(0, 3)
    g = nx.MultiDiGraph()
    module_vars = [f"gV{i}" for i in range(n_module)]
    main_vars = [f"mV{i}" for i in range(n_main)]
    inner_vars = [f"iV{i}" for i in range(n_inner)]
    cols = [f"gC{i}" for i in range(n_cols)]
    holder = {}  # variable -> node
    ident = 0
    head = [f"Public {v} As G" for v in module_vars] + [f"Public {c} As Collection" for c in cols]

    def create(var, out):
        nonlocal ident
        ident += 1
        node = f"i{ident}"
        g.add_node(node)
        holder[var] = node
        out.append(f"Set {var} = New G\n{var}.Id = {ident}")

    def set_field(src, field, dst):
        for t in list(g.successors(src)):
            if g.has_edge(src, t, key=field):
                g.remove_edge(src, t, key=field)
        g.add_edge(src, dst, key=field)

    def edges(visible, out):
        for _ in range(rng.randint(0, 3 * len(visible))):
            src, dst = rng.choice(visible), rng.choice(visible)
            kind = rng.random()
            if kind < 0.35:
                field = rng.choice(["A", "B"])
                out.append(f"Set {src}.{field} = {dst}")
                set_field(holder[src], field, holder[dst])
            elif cols and kind < 0.7:
                col = rng.choice(cols)
                out.append(f"{col}.Add {dst}")
                g.add_edge(col, holder[dst])
            elif cols:
                col = rng.choice(cols)
                out.append(f"Set {src}.Kids = {col}")
                set_field(holder[src], "Kids", col)

    main = ["Sub Main()"] + [f"Dim {v} As G" for v in main_vars]
    for c in cols:
        main.append(f"Set {c} = New Collection")
        g.add_node(c)
    for v in module_vars + main_vars:
        create(v, main)
    edges(module_vars + main_vars, main)
    main += ["Inner", 'Debug.Print "end"', "End Sub"]
    inner = ["Sub Inner()"] + [f"Dim {v} As G" for v in inner_vars] + ["Dim z As New Collection"]
    for v in inner_vars:
        create(v, inner)
    edges(module_vars + inner_vars, inner)
    inner.append("z.Add 0")
    droppable = module_vars + inner_vars
    dropped = set(rng.sample(droppable, rng.randint(0, len(droppable))))
    drops = [f"Set {v} = Nothing" for v in dropped]
    inner += drops[:31]
    inner.append("z.Add 1")
    inner.append("End Sub")
    def unreachable(roots):
        reachable = set(roots)
        for r in roots:
            reachable |= nx.descendants(g, r)
        return {int(node[1:]) for node in g.nodes if node.startswith("i") and node not in reachable}

    kept = [v for v in module_vars + main_vars if v not in dropped]
    gone = unreachable({holder[v] for v in kept + [v for v in inner_vars if v not in dropped]} | set(cols))
    # Inner's variables end with it; what only they held goes at the end of the run.
    at_end = unreachable({holder[v] for v in kept} | set(cols)) - gone
    source = "\n".join(head) + "\n" + "\n".join(main) + "\n" + "\n".join(inner) + "\n"
    return source, [f"T{i}" for i in sorted(gone)] + ["end"] + [f"T{i}" for i in sorted(at_end)]


def test_random_object_graphs_reclaim_exactly_the_unreachable_instances(tmp_path):
    rng = random.Random(3141)
    for case in range(300):
        source, expected = graph_program(rng)
        got = run_vba(tmp_path, f"g{case}", source, classes=[("G", G_CLASS)])
        assert got == expected, f"case {case}:\n{source}"
