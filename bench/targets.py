"""The speed and memory targets, judged from the medians of one run."""

TW = "textwechsler"
SED = "sed -i"
WINE = "textwechsler (Wine)"
REWRITE = "floor: rewrite"
STREAM = "floor: stream"
MEMORY_LIMIT_MIB = 64


class Target:
    """median(num) / median(den) on row sc_id must be <= bound (at_most) or >= bound."""

    def __init__(self, sc_id, num, den, bound, at_most, text):
        self.sc_id, self.num, self.den, self.bound, self.at_most = sc_id, num, den, bound, at_most
        self.text = text

    def ratio(self, results):
        rows = results.get(self.sc_id, {})
        if self.num not in rows or self.den not in rows or not rows[self.den]["median"]:
            return None
        return rows[self.num]["median"] / rows[self.den]["median"]

    def checks(self, results):
        rows = results.get(self.sc_id, {})
        return [rows[t]["check"] for t in (self.num, self.den) if t in rows]

    def met(self, value):
        return value <= self.bound if self.at_most else value >= self.bound


def speed_targets(tree_ids):
    """Every target on time; tree_ids: the folder trees of the run (the floor
    target holds on each of them)."""
    out = [Target(i, TW, REWRITE, 0.8, True, "textwechsler ≤ 0.8× the rewrite floor (fsync'ed, sequential)")
           for i in tree_ids]
    out += [
        Target("tree-4000", SED, TW, 3, False, "≥ 3× faster than sed -i"),
        Target("tree-20000", SED, TW, 5, False, "≥ 5× faster than sed -i"),
        Target("include", SED, TW, 1, False, "at least as fast as sed -i"),
        Target("big-536870912", SED, TW, 2, False, "≥ 2× faster than sed -i"),
        Target("big-536870912", TW, STREAM, 1.5, True, "textwechsler ≤ 1.5× the streaming floor"),
        Target("plain-536870912", SED, TW, 5, False, "≥ 5× faster than sed -i"),
        Target("tree-1000", WINE, TW, 3, True, "Windows build under Wine ≤ 3× the POSIX build"),
    ]
    return out


def judge(scs, results, memory, fmt, titles):
    """Rows of the Targets table: target, row, measured, met; titles: the title of
    every known row by its id."""
    trees = [sc.id for sc in scs if sc.kind == "tree" and not sc.wine]
    rows = []
    for t in speed_targets(trees or ["tree-4000", "tree-20000"]):
        value = t.ratio(results)
        where = titles.get(t.sc_id, t.sc_id)
        if value is None:
            rows.append([t.text, where, "—", "not measured"])
            continue
        shown = f"{fmt(value)}×" if t.num == TW or t.num == WINE else f"{fmt(value)}× faster"
        verdict = "yes" if t.met(value) else "NO"
        if any(c != "same" for c in t.checks(results)):
            verdict += " (but a result differs)"
        rows.append([t.text, where, shown, verdict])
    measured = False
    for sc, mem in memory:
        m = mem.get(TW)
        if not m or not m["kib"]:
            continue
        measured = True
        mib = m["kib"] / 1024
        rows.append([f"peak memory ≤ {MEMORY_LIMIT_MIB} MiB for a single file", sc.title,
                     f"{fmt(mib)} MiB", "yes" if mib <= MEMORY_LIMIT_MIB else "NO"])
    if not measured:
        rows.append([f"peak memory ≤ {MEMORY_LIMIT_MIB} MiB for a single file", "—", "—", "not measured"])
    return rows


def marks(scs):
    """The speed bounds as (scenario id, tool whose bar they bound, bound) for the chart."""
    trees = [sc.id for sc in scs if sc.kind == "tree" and not sc.wine]
    out = []
    for t in speed_targets(trees):
        bar = t.den if t.num == TW else t.num  # floors are drawn as textwechsler / floor
        out.append((t.sc_id, bar, t.bound))
    return out
