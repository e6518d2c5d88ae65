// Asks a running Thrumlet for one pulse by setting its "VIB_EVENT".
int main() {
    return 1;
}
