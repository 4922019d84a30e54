global.timeleft -= 1;
if (global.timeleft <= 0) {
    global.won = score >= 200;
    room_goto(rm_over);
} else {
    alarm[0] = room_speed;
}
