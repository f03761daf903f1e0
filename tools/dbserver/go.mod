module kivora/tools/dbserver

go 1.19
