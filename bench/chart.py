"""An SVG bar chart of ratios on a logarithmic axis, standard library only."""

import math
from xml.sax.saxutils import escape

COLOURS = ["#4e79a7", "#f28e2b", "#59a14f", "#b07aa1", "#e15759", "#76b7b2", "#9c755f", "#edc948"]
LABEL_W, PANEL_W, GAP = 250, 330, 40
BAR_H, GROUP_PAD, TOP = 11, 12, 58


def _ticks(lo, hi):
    out = []
    for e in range(math.floor(math.log10(lo)), math.ceil(math.log10(hi)) + 1):
        out += [m * 10 ** e for m in (1, 2, 5) if lo <= m * 10 ** e <= hi]
    return out


def _num(x):
    return f"{x:.2f}" if x < 10 else f"{x:.1f}"


def svg(title, panels, groups, marks):
    """title: the heading. panels: [(heading, note)] left to right.
    groups: [(row label, [[(bar label, ratio)] per panel])], top to bottom; a
    ratio of None leaves its bar out. marks: {(row label, panel, bar label):
    bound}, drawn as a red line across that bar. Bars start at 1, so a bar to
    the right means a ratio above 1."""
    values = [v for _, per in groups for bars in per for _, v in bars if v]
    values += list(marks.values())
    lo = max(0.01, min(values + [0.5]) / 1.4)
    hi = min(1000.0, max(values + [2.0]) * 1.4)
    span = math.log10(hi) - math.log10(lo)
    colour = {}
    for _, per in groups:
        for bars in per:
            for name, _ in bars:
                colour.setdefault(name, COLOURS[len(colour) % len(COLOURS)])

    def x_of(panel, v):
        left = LABEL_W + panel * (PANEL_W + GAP)
        return left + (math.log10(v) - math.log10(lo)) / span * PANEL_W

    heights = [max(len(bars) for bars in per) * BAR_H + GROUP_PAD for _, per in groups]
    bottom = TOP + sum(heights)
    legend_rows = -(-(len(colour) + 1) // 4)
    width = LABEL_W + len(panels) * (PANEL_W + GAP)
    height = bottom + 34 + legend_rows * 16
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" '
           f'font-family="sans-serif" font-size="11">',
           f'<rect width="{width}" height="{height}" fill="white"/>',
           f'<text x="8" y="16" font-size="14" font-weight="bold">{escape(title)}</text>']
    for p, (heading, note) in enumerate(panels):
        x0 = LABEL_W + p * (PANEL_W + GAP)
        out.append(f'<text x="{x0}" y="34" font-weight="bold">{escape(heading)}</text>')
        out.append(f'<text x="{x0}" y="48" fill="#555">{escape(note)}</text>')
        for t in _ticks(lo, hi):
            x = x_of(p, t)
            stroke = "#000" if t == 1 else "#ddd"
            out.append(f'<line x1="{x:.1f}" y1="{TOP - 4}" x2="{x:.1f}" y2="{bottom}" stroke="{stroke}"/>')
            out.append(f'<text x="{x:.1f}" y="{bottom + 13}" text-anchor="middle">{t:g}</text>')
    y = TOP
    for (label, per), h in zip(groups, heights):
        out.append(f'<line x1="0" y1="{y - 3}" x2="{width}" y2="{y - 3}" stroke="#eee"/>')
        out.append(f'<text x="8" y="{y + h / 2 - 2:.1f}">{escape(label)}</text>')
        for p, bars in enumerate(per):
            for i, (name, v) in enumerate(bars):
                top = y + i * BAR_H
                if v:
                    a, b = sorted((x_of(p, 1), x_of(p, v)))
                    out.append(f'<rect x="{a:.1f}" y="{top}" width="{max(b - a, 1):.1f}" height="{BAR_H - 2}" '
                               f'fill="{colour[name]}"><title>{escape(name)}: {_num(v)}</title></rect>')
                    tx, anchor = (b + 3, "start") if v >= 1 else (a - 3, "end")
                    out.append(f'<text x="{tx:.1f}" y="{top + BAR_H - 3}" text-anchor="{anchor}" '
                               f'font-size="9">{_num(v)}</text>')
                bound = marks.get((label, p, name))
                if bound:
                    xb = x_of(p, bound)
                    out.append(f'<line x1="{xb:.1f}" y1="{top - 1}" x2="{xb:.1f}" y2="{top + BAR_H - 1}" '
                               f'stroke="#d00" stroke-width="2"/>')
        y += h
    ly = bottom + 30
    for i, name in enumerate(list(colour) + [None]):
        lx, yy = 8 + (i % 4) * 200, ly + (i // 4) * 16
        if name is None:
            out.append(f'<line x1="{lx + 5}" y1="{yy - 10}" x2="{lx + 5}" y2="{yy + 1}" stroke="#d00" stroke-width="2"/>')
            out.append(f'<text x="{lx + 14}" y="{yy}">target (bound of the ratio)</text>')
            continue
        out.append(f'<rect x="{lx}" y="{yy - 9}" width="10" height="10" fill="{colour[name]}"/>')
        out.append(f'<text x="{lx + 14}" y="{yy}">{escape(name)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"
