#!/bin/sh
# Exit status 0 when the log holds a sanitizer report (AddressSanitizer,
# LeakSanitizer, UndefinedBehaviorSanitizer and the rest), 1 when it is clean.
# A recovering sanitizer lets a run end well after a report, so the fuzz step
# reads every log, not only the logs of runs that failed.
#   scripts/sanitizer_report.sh LOG
grep -Eq 'runtime error:|ERROR: [A-Za-z]+Sanitizer|SUMMARY: [A-Za-z]+Sanitizer|WARNING: [A-Za-z]+Sanitizer' "$1"
