"""The project scheduler's starts computed independently with datetime and zoneinfo.

usage: schedule_reference.py <input.json>
input: {"tz": "Europe/Berlin", "ticks": [utc seconds...],
        "projects": [{"iid", "when", "hour", "minute", "weekday", "day", "month", "last"}...]}
       ("last": the UTC second of the last run's start, or null)
output: one line per start, "<tick index> <iid>", in the order they happen.

The rules: schedule kinds 1 (daily), 2 (weekly: weekday 0..6 = Sunday..Saturday, or bit 0x100
with bits 0..6), 3 (monthly: day + 1), 4 (yearly: day + 1, month + 1) fall in a local minute at
hour:minute. A tick looks at its own local minute and, when the wall clock moved forward since
the newest minute seen, at the minutes in between (at most 120 back); a project fires at most
once per local minute, the newest matching one. Kind 5 starts when at least the interval minus
20 seconds has passed since the last start (real time); an interval of 0 never starts; a start
sets the last start to the tick.
"""
import json
import sys
from datetime import datetime, timedelta, timezone
from zoneinfo import ZoneInfo

EPOCH = datetime(1970, 1, 1)


def wall_minute(t, zone):
    local = datetime.fromtimestamp(t, timezone.utc).astimezone(zone).replace(tzinfo=None)
    d = local - EPOCH
    return d.days * 1440 + d.seconds // 60


def calendar(wm):
    when = EPOCH + timedelta(minutes=wm)
    day_of_week = (when.weekday() + 1) % 7 + 1  # 1 Sunday .. 7 Saturday
    return when, day_of_week


def matches(p, wm):
    when, dow = calendar(wm)
    if when.hour != p["hour"] or when.minute != p["minute"]:
        return False
    k = p["when"]
    if k == 1:
        return True
    if k == 2:
        w = p["weekday"]
        if 0 <= w <= 6:
            return w + 1 == dow
        return bool(w & 0x100) and bool(w & (1 << (dow - 1)))
    if k == 3:
        return p["day"] + 1 == when.day
    if k == 4:
        return p["day"] + 1 == when.day and p["month"] + 1 == when.month
    return False


def main():
    import heapq
    data = json.load(open(sys.argv[1]))
    zone = ZoneInfo(data["tz"])
    projects = data["projects"]
    # Kinds 1 to 4 by their hour and minute; kind 5 by the moment it falls due.
    at_time = {}
    due = []
    for pos, p in enumerate(projects):
        k = p["when"]
        if 1 <= k <= 4:
            at_time.setdefault((p["hour"], p["minute"]), []).append(pos)
        elif k == 5:
            interval = p["hour"] * 3600 + p["minute"] * 60
            if interval > 0:
                first = float("-inf") if p["last"] is None else p["last"] + interval - 20
                heapq.heappush(due, (first, pos, interval))
    fired = {}
    newest = None
    out = []
    for i, t in enumerate(data["ticks"]):
        wm = wall_minute(t, zone)
        if newest is not None and wm > newest:
            minutes = list(range(max(newest + 1, wm - 119), wm + 1))
        else:
            minutes = [wm]
        if newest is None or wm > newest:
            newest = wm
        started = set()
        while due and due[0][0] <= t:
            _, pos, interval = heapq.heappop(due)
            started.add(pos)
            heapq.heappush(due, (t + interval - 20, pos, interval))
        # For each project of kinds 1 to 4: the newest matching minute of the tick, once.
        newest_match = {}
        for m in minutes:
            when, _ = calendar(m)
            for pos in at_time.get((when.hour, when.minute), ()):
                if matches(projects[pos], m):
                    newest_match[pos] = m
        for pos, m in newest_match.items():
            iid = projects[pos]["iid"]
            if fired.get(iid) == m:
                continue
            fired[iid] = m
            started.add(pos)
        out.extend("%d %d" % (i, projects[pos]["iid"]) for pos in sorted(started))
    sys.stdout.write("\n".join(out) + ("\n" if out else ""))


if __name__ == "__main__":
    main()
