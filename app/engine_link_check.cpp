// Linked with the whole engine archive and no GUI library: the link fails if any engine file
// uses a widget or another GUI class, whatever headers it managed to include.
int main() {
    return 0;
}
