blink = !blink;
alarm[0] = 30;
