// Until the window exists: loads the phone book, reports it and saves it back.
#include <iostream>

#include "phonebook/data_file.h"

int main() {
  phonebook::TPhoneBook book;
  try {
    phonebook::LoadPhoneBook(book);
  } catch (const phonebook::IoError& error) {
    std::cerr << error.what() << '\n';
  }
  std::cout << book.Count() << " entries\n";
  try {
    phonebook::SavePhoneBook(book);
  } catch (const phonebook::IoError& error) {
    std::cerr << error.what() << '\n';
    return 1;
  }
  return 0;
}
