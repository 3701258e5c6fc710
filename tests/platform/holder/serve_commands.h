#pragma once
// The loop of a helper program that tests run as a second process: one command per line on
// standard input, one answer per line on standard output, until the end of the input.
#include <iostream>
#include <string>

namespace platformtest {

// answer(command, rest) gives the answer line of each input line "<command> <rest>".
template <class Answer>
void ServeCommands(Answer answer) {
    std::string line;
    while (std::getline(std::cin, line)) {
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        std::cout << answer(command, rest) << std::endl;
    }
}

}  // namespace platformtest
