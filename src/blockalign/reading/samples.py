"""Two revisions of one short document, compared when no file is given.

The second revision moves the paragraph on the log book up to the front,
inserts a paragraph on radio checks and a closing line, deletes two lines on
the old signal lamp, and rewords one line (a deletion plus an insertion).
"""

FIRST_NAME = "sample:watch-notes-v1.txt"
SECOND_NAME = "sample:watch-notes-v2.txt"

FIRST = """\
Notes for the night watch at the harbour office

Before dusk
Walk the east quay and check every mooring line.
Count the boats in the inner basin and write the number down.
Make sure the fuel pontoon is locked.

The harbour light
Switch the harbour light on at sunset, not before.
If the main lamp fails, use the spare in the blue cabinet.
The old signal lamp in the tower is no longer used.
Do not climb the tower stairs to reach it.
Report any flicker to the duty engineer in the morning.

The log book
Write the time of every arrival and departure.
Note the weather at midnight and at four.
Sign the log book at the end of your watch.

Emergencies
Call the coastguard first, then the harbour master.
Keep the rescue boat ready at the slipway.
Never leave the office empty during a storm warning.
"""

SECOND = """\
Notes for the night watch at the harbour office

The log book
Write the time of every arrival and departure.
Note the weather at midnight and at four.
Sign the log book at the end of your watch.

Before dusk
Walk the east quay and check every mooring line.
Count the boats in the inner basin and write the number down.
Make sure the fuel pontoon is locked.

The harbour light
Switch the harbour light on at sunset, not before.
If the main lamp fails, use the spare in the blue cabinet.
Report any flicker to the duty engineer by phone.

Radio checks
Listen on channel 12 at all times.
Answer every call from a vessel within one minute.

Emergencies
Call the coastguard first, then the harbour master.
Keep the rescue boat ready at the slipway.
Never leave the office empty during a storm warning.
Hand over to the morning watch in person.
"""
