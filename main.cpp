// Process entry of the blog.
int main() { return 0; }
