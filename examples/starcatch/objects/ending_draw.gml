var cx;
cx = room_width / 2;
draw_set_halign(fa_center);
draw_set_font(fnt_title);
if (global.won) {
    draw_set_colour(make_colour_rgb(255, 210, 60));
    draw_text(cx, 120, "YOU WIN!");
} else {
    draw_set_colour(make_colour_rgb(255, 90, 90));
    draw_text(cx, 120, "GAME OVER");
}
draw_set_font(fnt_main);
draw_set_colour(c_white);
draw_text(cx, 210, "Final score: " + string(score));
if (ready) draw_text(cx, 300, "Press ENTER to play again");
draw_set_halign(fa_left);
