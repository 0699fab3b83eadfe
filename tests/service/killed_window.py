# A window of its own process for the service test: greets, starts the core, sets up the routes,
# prints the core's pid and "ready", then waits to be killed. With "during-routes" it asks for
# the routes and prints "ready" without waiting for the answer: it is killed while the route
# script runs. With "armed" it arms leak protection before it starts the core.
import socket, struct, json, sys, time
s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
s.connect(sys.argv[1])
during_routes = 'during-routes' in sys.argv[2:]
armed = 'armed' in sys.argv[2:]
def send(message):
    payload = json.dumps(message).encode()
    s.sendall(struct.pack('>I', len(payload)) + payload)
def reply():
    while True:
        length = struct.unpack('>I', s.recv(4, socket.MSG_WAITALL))[0]
        message = json.loads(s.recv(length, socket.MSG_WAITALL))
        if 'id' in message:
            return message
send({'id': 1, 'op': 'hello', 'version': 3}); reply()
if armed:
    send({'id': 9, 'op': 'leakProtection', 'armed': True}); reply()
send({'id': 2, 'op': 'startCore', 'clientId': 'client"id'}); print(reply()['pid'], flush=True)
send({'id': 3, 'op': 'setUpRoutes'})
if not during_routes:
    reply()
print('ready', flush=True)
time.sleep(600)
