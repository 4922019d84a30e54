score += 10;
global.caught += 1;
audio_play_sound(snd_catch, 10, false);
// Move somewhere else, away from the ship.
var tries;
tries = 0;
do {
    x = 24 + irandom(room_width - 48);
    y = 64 + irandom(room_height - 88);
    tries += 1;
} until (point_distance(x, y, other.x, other.y) > 140 || tries >= 20);
// Every fifth star speeds the hazards up.
if (global.caught mod 5 == 0) {
    with (par_hazard) { // the rocks and the comet
        speed *= 1.15;
    }
}
if (score >= 200) {
    global.won = true;
    room_goto(rm_over);
}
