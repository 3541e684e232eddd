# A device that answers every network selection but writes no capability field.
base = empty
net = *
