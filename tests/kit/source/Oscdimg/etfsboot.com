placeholder: Oscdimg/etfsboot.com
