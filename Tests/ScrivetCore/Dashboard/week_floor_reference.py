#!/usr/bin/env python3
"""Prints, for every day from 2020-01-01 to 2030-12-31, the day and the Monday of the ISO week
before the one holding it, both as yyyy-mm-dd."""
import datetime

day = datetime.date(2020, 1, 1)
last = datetime.date(2030, 12, 31)
while day <= last:
    year, week, _ = day.isocalendar()
    monday = datetime.date.fromisocalendar(year, week, 1) - datetime.timedelta(days=7)
    print(day.isoformat(), monday.isoformat())
    day += datetime.timedelta(days=1)
