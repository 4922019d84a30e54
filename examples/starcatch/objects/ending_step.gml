if (ready && (keyboard_check_pressed(vk_enter) || keyboard_check_pressed(vk_space))) {
    game_restart();
}
