sheets = 4
page.2.result = 0x01000091
job.1.delay.insert = 300
job.1.page.1.nodeliver = 1
job.2.page.2.result = 0
job.2.page.1.file = job-2-page-1.pnm
job.2.delay.waitnext = 150
job.3.page.1.pixels = 10 20
