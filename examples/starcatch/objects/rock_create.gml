direction = irandom(359);
speed = 1.5 + random(1.5);
spin = choose(-3, -2, 2, 3);
