// Placeholder: the configuration tool is being written.
int main() { return 0; }
