global.timeleft = 60;
global.caught = 0;
alarm[0] = room_speed;
