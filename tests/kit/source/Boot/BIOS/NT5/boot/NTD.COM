placeholder: Boot/BIOS/NT5/boot/NTD.COM
