// A settings file as a player leaves it after editing it by hand: a byte-order mark, CRLF line ends,
// comments of both kinds on lines of their own and after values, lines before the first section, a key
// without a value, a value beginning with "#", and a section whose header stands twice.
#pragma once

inline constexpr char kPlayerSettings[] = "\xEF\xBB\xBF"
                                          "; settings of the game\r\n"
                                          "version = 3\r\n"
                                          "\r\n"
                                          "[audio]\r\n"
                                          "# volumes go from 0 to 1\r\n"
                                          "volume = 0.5   ; master\r\n"
                                          "music=0.25\r\n"
                                          "empty=\r\n"
                                          "\r\n"
                                          "[video]\r\n"
                                          "colour = #ff8800\r\n"
                                          "fullscreen = 1 # yes\r\n"
                                          "\r\n"
                                          "[audio]\r\n"
                                          "sfx = 0.75\r\n";
