// The smallest C++ program: the baseline for the tool's peak resident size.
int main() { return 0; }
