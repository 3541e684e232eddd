// One Avahi browse for the maker's network scanners.
#pragma once
