if (shield == 0) {
    lives -= 1;
    audio_play_sound(snd_hit, 10, false);
    shield = 90;
    with (other) {
        direction += 180; // knocked away
    }
    if (lives <= 0) {
        global.won = false;
        room_goto(rm_over);
    }
}
