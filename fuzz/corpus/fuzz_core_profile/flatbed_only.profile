# A flatbed-only device (like the SCN-50F): no feeder, colour and gray up to 600 dpi.
cap.adf = 0
cap.duplex = 0
cap.paperids = 1 2 3
cap.deskew = 0 0 0
cap.multifeed = 0
cap.blank.cap = 0
