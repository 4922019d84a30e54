// A fresh game: the score, the lives and a new run of random numbers.
score = 0;
lives = 3;
global.won = false;
randomize();
blink = true;
spin = 0;
alarm[0] = 30;
// The music starts once and loops through every round.
if (!audio_is_playing(snd_music)) {
    audio_play_sound(snd_music, 0, true);
}
