// Master-server registration over a client ENet host.
#pragma once

struct Server;

int master_connect(Server& s);   // 0 on success
int master_register(Server& s);  // 0 on success
void master_report_count(Server& s);
void service_master_link(Server& s);
void master_disconnect(Server& s);
