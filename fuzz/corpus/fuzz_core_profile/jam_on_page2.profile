# The second page jams; the core then ends the job.
page.2.result = 0x01000091
