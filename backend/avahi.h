// The mDNS device list collected during one browse.
#pragma once
