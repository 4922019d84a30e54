speed = 1.5;
direction = irandom(359);
alarm[0] = 60;
