#!/usr/bin/env python3
"""Turns the table ../shared/peer/compare.sh prints into Markdown rows, ratios as it gives them
(median of the per-round ratios): the demo against the raw SDL2 + GL program and against Irrlicht.
Reads compare.sh's output on stdin."""
import re
import sys

lines = sys.stdin.read().splitlines()
head = next((l for l in lines if ' rounds A/B/C' in l), '')
print(f'Against the peer engine ({head.strip() or "compare.sh"}):')
print()
print('| measure | demo | raw SDL2 + GL | Irrlicht | demo/raw | Irrlicht/raw | demo/Irrlicht | target |')
print('|---|--:|--:|--:|--:|--:|--:|---|')
targets = {'frame time': ('demo/Irrlicht ≤ 1.0, demo/raw ≤ 1.05', lambda dr, di: di <= 1.0 and dr <= 1.05),
           'start-up': ('demo/Irrlicht ≤ 1.0', lambda dr, di: di <= 1.0)}
number = r'(-?\d+(?:\.\d+)?)'
for line in lines:
    match = re.match(r'^\s*(\S.*?\S)\s+' + r'\s+'.join([number] * 6) + r'\s*$', line)
    if not match:
        continue
    label = match.group(1)
    values = [float(v) for v in match.groups()[1:]]
    target = next((t for key, t in targets.items() if label.startswith(key)), None)
    met = '' if not target else (target[0] + (' — met' if target[1](values[3], values[5]) else ' — NOT met'))
    print(f'| {label} | ' + ' | '.join(match.groups()[1:]) + f' | {met} |')
for line in lines:
    if line.startswith(('frame time min..max', 'picture, frame 157')):
        print()
        print(line.strip())
