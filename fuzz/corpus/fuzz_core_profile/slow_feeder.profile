# A feeder that takes its time: waits for paper, then 300 ms per page and between pages.
sheets = 2
delay.insert = 500
delay.receiving = 300
delay.waitnext = 300
