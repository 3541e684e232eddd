# The device asks for double-sided push scans and reports paper in the feeder.
pushscan.set = 1
pushscan.duplex = 1
adf_inserted = 2
