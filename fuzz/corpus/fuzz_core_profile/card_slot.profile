# A card slot beside the duplex feeder.
cap.cardslot = 1
