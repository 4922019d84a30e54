// Every so often the comet turns towards the ship, a little faster each time.
direction = point_direction(x, y, global.px, global.py);
speed = min(speed + 0.15, 4);
alarm[0] = 45;
