// The sysop's keys at the local keyboard, the chat with the caller and the pre-empt.
#pragma once

#include <cstdint>

// Handles one key code as read_key gives it.
void sysop_key(int key);

// The caller's side of the chat: a character from the caller while chat is on.
void chat_caller_char(uint8_t c);

// A yes/no question on the local console only; true for Y or y.
bool ask_yes_no(const char* prompt);
