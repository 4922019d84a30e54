global.timeleft -= 1;
if (global.timeleft <= 0) {
    global.won = score >= 200;
    room_goto(2); // rm_over
} else {
    alarm[0] = room_speed;
}
