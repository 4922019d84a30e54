ready = false;
alarm[0] = 30; // a held key from the play does not skip this room
