// The admin dashboard: GET "/admin" in its two states and the "/create" and
// "/manage" actions behind the gate of admin.h.
#pragma once

namespace orvalen {

struct Connection;
struct HttpRequest;

void HandleAdminPage(Connection& c, const HttpRequest& req);
void HandleCreateRoom(Connection& c, const HttpRequest& req);
void HandleManageRoom(Connection& c, const HttpRequest& req);

// "400 Bad Request" with the dashboard's explanation.
void AnswerBadRequest(Connection& c);

}  // namespace orvalen
